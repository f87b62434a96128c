/* hello: the smallest host of the SDK, in plain C and nothing but the public header.
 *
 * It logs in, sends its own account a text, and when the server brings the text back it shuts
 * the SDK down. Every step is a reaction to a callback: the send follows pfonConnectState(0, 200),
 * the shutdown follows pfonReceiveMessage, from inside it. The main thread only starts the SDK
 * and waits.
 *
 *   hello HOST:PORT USER TOKEN [DATA_DIR]
 *
 * USER and TOKEN are an account of app "qxchat" (the devserver knows alice and bob with the
 * token "qxchat-token"). DATA_DIR holds the SDK's local database; without it the database lies
 * beside the executable. The exit status is 0 when the text came back within 30 s.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <qxsdk/qxsdk.h>

static const char kText[] = "hello from a C host";

static char g_user[QXSDK_MAX_USERNAME + 1];

/* Set by the callbacks, waited for by main. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static int g_done;   /* the session is over, one way or the other */
static int g_status = 1;

static void finish(int status) {
  pthread_mutex_lock(&g_lock);
  if (!g_done) {
    g_done = 1;
    g_status = status;
  }
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_lock);
}

static void on_connect_state(int state, int reason) {
  printf("pfonConnectState(%d, %d)\n", state, reason);
  if (state == 0) {
    /* Logged in: the request is queued, its result comes as pfonSendTextMessage. */
    int serial = 0;
    int ret = SendTextMessage(&serial, g_user, kText, 1, "", NULL);
    printf("SendTextMessage -> %d, clientNo %d\n", ret, serial);
    if (ret != 0 && ret != 200) finish(1);
  } else if (state == 2 || state == 3 || state == 4) {
    /* The SDK logs in again by itself after a loss; this host gives up at the first one. */
    finish(1);
  }
}

static void on_sent(unsigned int clientNo, int reason, MessageRecord *msg) {
  (void)msg; /* its msgId is a session credential: never printed */
  printf("pfonSendTextMessage(clientNo %u, reason %d)\n", clientNo, reason);
  if (reason != 200) finish(1);
}

static void on_received(MessageRecord *msg) {
  printf("pfonReceiveMessage(sender %s, \"%s\")\n", msg->sender, msg->content);
  if (strcmp(msg->sender, g_user) != 0 || strcmp(msg->content, kText) != 0) return;
  /* The text is back. Any export may be called from a callback, the shutdown too. */
  printf("QXSDK_UnInitialize -> %d\n", QXSDK_UnInitialize());
  finish(0);
}

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: hello HOST:PORT USER TOKEN [DATA_DIR]\n");
    return 2;
  }
  char host[QXSDK_MAX_HOST + 1];
  const char *colon = strrchr(argv[1], ':');
  int port = colon ? atoi(colon + 1) : 0;
  if (!colon || (size_t)(colon - argv[1]) > QXSDK_MAX_HOST || port <= 0 ||
      strlen(argv[2]) > QXSDK_MAX_USERNAME) {
    fprintf(stderr, "hello: bad HOST:PORT or USER\n");
    return 2;
  }
  memcpy(host, argv[1], (size_t)(colon - argv[1]));
  host[colon - argv[1]] = '\0';
  strcpy(g_user, argv[2]);

  /* The tables are copied: these may go out of scope. Unset fields are events we ignore. */
  GeneralCallBackInterface general = {0};
  general.pfonConnectState = on_connect_state;
  MessageCallBackInterface message = {0};
  message.pfonSendTextMessage = on_sent;
  message.pfonReceiveMessage = on_received;
  SetGeneralCallBackFuction(&general);
  SetMessageCallBackFunction(&message);

  int ret = QXSDK_Initialize();
  printf("QXSDK_Initialize -> %d\n", ret);
  if (ret != 0) return 1;
  if (argc == 5) {
    /* The database follows the folder of the server-address file. Without the file (171031)
     * the servers come from SetServerAddress below. */
    char config[4096];
    snprintf(config, sizeof config, "%s/sdk_server_config.xml", argv[4]);
    printf("SetServerEnvType -> %d\n", SetServerEnvType(0, config));
  }
  ret = SetServerAddress(host, port, host, port);
  printf("SetServerAddress -> %d\n", ret);

  /* Login type 1 signs the login with the token and the time in milliseconds. */
  char stamp[32];
  struct timeval now;
  gettimeofday(&now, NULL);
  snprintf(stamp, sizeof stamp, "%lld", (long long)now.tv_sec * 1000 + now.tv_usec / 1000);
  LoginInfo info = {0};
  info.authType = 1;
  info.userName = g_user;
  info.appId = "qxchat";
  info.token = argv[3];
  info.timestamp = stamp;
  if (ret == 0) {
    ret = Login(&info);
    printf("Login -> %d\n", ret);
  }
  if (ret != 0) {
    QXSDK_UnInitialize();
    return 1;
  }

  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  pthread_mutex_lock(&g_lock);
  int waited = 0;
  while (!g_done && waited != ETIMEDOUT) waited = pthread_cond_timedwait(&g_changed, &g_lock, &deadline);
  const int done = g_done, status = g_status;
  pthread_mutex_unlock(&g_lock);
  if (!done) printf("hello: no answer within 30 s\n");
  /* After a failure the SDK still runs; after success the callback has stopped it. */
  if (!done || status != 0) QXSDK_UnInitialize();
  printf(status == 0 && done ? "hello: the text came back\n" : "hello: FAILED\n");
  return done ? status : 1;
}
