/*
 * Keeps the media statistics that engines send to the devserver. A frame handler picks the reports
 * out of the incoming envelopes, finds the connection's account in a session map, stores a row in
 * SQLite and answers the sender. The map is filled by accepted logins, through FollowLogins or
 * SessionOnline, and emptied on disconnect, so a connection has to appear there before its reports
 * are taken. The handlers share one State with the object, whose mutex guards both the map and the
 * database.
 */
#include "devserver/dev_statistics.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "call/MediaStatisticsData.pb.h"
#include "devserver/sqlite_stmt.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"
#include "schema/envelope_types.h"
#include "schema/media_statistics.h"

namespace qx::devserver {

// Held by shared_ptr from the registered callbacks too, so a callback that fires after the
// DevStatistics is gone still finds valid memory and sees `attached` false.
struct DevStatistics::State {
  std::mutex mu;
  sqlite3* db = nullptr;
  std::map<ConnectionId, std::string> sessions;
  bool attached = true;  // server thread only

  // Takes mu itself, and std::mutex is not recursive: a caller that already holds it would
  // deadlock.
  void Keep(const MediaReport& r) {
    std::lock_guard<std::mutex> g(mu);
    qxdev::Stmt(db, "INSERT INTO media_reports(account, kind, call_id, size, sets) VALUES(?, ?, ?, ?, ?)")
        .Bind(1, r.account)
        .Bind(2, r.kind)
        .Bind(3, r.callId)
        .Bind(4, r.size)
        .Bind(5, r.sets)
        .Run();
  }
};

DevStatistics::DevStatistics(DevServer* server, const std::string& path)
    : server_(server), state_(std::make_shared<State>()) {
  if (sqlite3_open_v2(path.c_str(), &state_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open normally still yields a handle, which carries the error text and has to be
    // closed. The text is copied first because closing frees it.
    const std::string err = state_->db ? sqlite3_errmsg(state_->db) : "out of memory";
    sqlite3_close(state_->db);
    state_->db = nullptr;
    throw std::runtime_error("sqlite open " + path + ": " + err);
  }
  sqlite3_busy_timeout(state_->db, 5000);
  qxdev::Stmt(state_->db,
              "CREATE TABLE IF NOT EXISTS media_reports(seq INTEGER PRIMARY KEY AUTOINCREMENT, account BLOB NOT NULL,"
              " kind BLOB NOT NULL, call_id BLOB NOT NULL, size INTEGER NOT NULL, sets INTEGER NOT NULL)")
      .Run();

  std::shared_ptr<State> state = state_;
  server->AddFrameHandler([state](Connection& c, const uint8_t* frame, size_t size) {
    if (!state->attached) return false;
    MsgLiteInner env;
    if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
    if (env.type() != envelope::kMediaStatistics) return false;
    MediaReport r;
    {
      // The lock ends with this block, before Keep locks the same mutex.
      std::lock_guard<std::mutex> g(state->mu);
      auto it = state->sessions.find(c.id());
      if (it == state->sessions.end()) return false;  // not logged in: the server's own rules apply
      r.account = it->second;
    }
    MediaStatisticsDataInner report;
    const bool readable =
        DecodeStatisticsReport(env.data().data(), static_cast<int>(env.data().size()), &report) == 0;
    if (readable) {
      const std::string& text = report.text1();
      // "audio 42" gives kind "audio" and call id "42". Without a space, find returns npos, so
      // substr takes the whole text as the kind and the call id stays empty.
      const size_t space = text.find(' ');
      r.kind = text.substr(0, space);
      r.callId = space == std::string::npos ? std::string() : text.substr(space + 1);
      r.size = static_cast<int64_t>(env.data().size());
      r.sets = report.statistics_size();
      state->Keep(r);
    }
    MsgLiteInner reply;
    reply.set_type(envelope::kMediaStatistics);
    reply.set_clientno(env.clientno());
    reply.set_errorcode(readable ? 200 : 400);
    TProtobufCoder coder;
    coder.EncodeMessage(reply);
    c.SendRaw(std::string(coder.Encoded()));
    return true;
  });
  server->OnDisconnect([state](Connection& c) {
    if (!state->attached) return;
    std::lock_guard<std::mutex> g(state->mu);
    state->sessions.erase(c.id());
  });
}

DevStatistics::~DevStatistics() {
  std::shared_ptr<State> state = state_;
  // `attached` is not under mu, so it is cleared on the thread where the handlers read it.
  server_->RunOnServerThread([state] { state->attached = false; });
  std::lock_guard<std::mutex> g(state_->mu);
  sqlite3_close(state_->db);
  state_->db = nullptr;
}

void DevStatistics::SessionOnline(Connection& c, const std::string& account) {
  std::lock_guard<std::mutex> g(state_->mu);
  // A second login on the same connection replaces the account.
  state_->sessions[c.id()] = account;
}

void DevStatistics::FollowLogins(LoginService* login) {
  std::shared_ptr<State> state = state_;
  login->OnLoginAccepted([state](Connection& c, const LoginRecord& r) {
    if (!state->attached) return;
    std::lock_guard<std::mutex> g(state->mu);
    state->sessions[c.id()] = r.userName;
  });
}

std::vector<MediaReport> DevStatistics::reports() {
  std::vector<MediaReport> out;
  std::lock_guard<std::mutex> g(state_->mu);
  // The column order has to match the field order of MediaReport, which is filled by position
  // below.
  qxdev::Stmt q(state_->db, "SELECT account, kind, call_id, size, sets FROM media_reports ORDER BY seq");
  while (q.Step()) out.push_back({q.Text(0), q.Text(1), q.Text(2), q.Int(3), q.Int(4)});
  return out;
}

}  // namespace qx::devserver
