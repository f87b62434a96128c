// How the C interface reaches a channel: by kind, under its state lock, or under its control
// lock for what starts and stops pipelines.
#pragma once

#include <memory>
#include <mutex>

#include "engine/engine_codes.h"
#include "engine/engine_internal.h"

namespace qx::engine {

inline std::shared_ptr<Channel> AudioChannel(int id) { return Engine::Get().FindChannel(id, false); }
inline std::shared_ptr<Channel> VideoChannel(int id) { return Engine::Get().FindChannel(id, true); }

template <typename Fn>
int WithChannel(const std::shared_ptr<Channel>& c, Fn fn) {
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  fn(*c);
  return kEngineOk;
}

// Under the channel's control lock, so that starts and stops of its pipelines never overlap.
template <typename Fn>
int UnderControl(const std::shared_ptr<Channel>& c, Fn fn) {
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  return fn();
}

// A change to what a pipeline is built from: `change` runs under the state lock and tells
// whether the running pipeline must be built again, which `restart` then does.
template <typename Change, typename Restart>
int ChangeAndRestart(const std::shared_ptr<Channel>& c, Change change, Restart restart) {
  return UnderControl(c, [&] {
    bool again;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      again = change(*c);
    }
    return again ? restart(c) : kEngineOk;
  });
}

}  // namespace qx::engine
