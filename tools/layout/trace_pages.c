// An audit library (LD_AUDIT) that records which pages of one shared library's code a process
// executes: the code is mapped without access as soon as the library is loaded, and each first
// touch of a page faults once, is logged as its address in the library (as nm prints it) in hex, and is given back its access.
// TRACE_LIB names the library (a part of its path), TRACE_OUT the log's prefix (.PID is added).
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned long lo, hi, base;
static int out = -1;

unsigned int la_version(unsigned int version) {
  (void)version;
  return LAV_CURRENT;
}

static void OnFault(int sig, siginfo_t* info, void* context) {
  (void)sig;
  (void)context;
  unsigned long page = (unsigned long)info->si_addr & ~4095UL;
  if (page < lo || page >= hi) {
    signal(SIGSEGV, SIG_DFL);
    return;
  }
  mprotect((void*)page, 4096, PROT_READ | PROT_EXEC);
  char text[24];
  int n = sizeof text;
  text[--n] = '\n';
  unsigned long v = page - base;
  do {
    text[--n] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  if (write(out, text + n, sizeof text - n) < 0) return;
}

unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid;
  (void)cookie;
  const char* want = getenv("TRACE_LIB");
  if (!map->l_name || !want || !strstr(map->l_name, want)) return 0;
  base = map->l_addr;
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[512];
  while (maps && fgets(line, sizeof line, maps))
    if (strstr(line, want) && strstr(line, "r-xp")) sscanf(line, "%lx-%lx", &lo, &hi);
  if (maps) fclose(maps);
  char name[512];
  snprintf(name, sizeof name, "%s.%d", getenv("TRACE_OUT"), (int)getpid());
  out = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  if (out >= 0 && lo < hi && sigaction(SIGSEGV, &action, NULL) == 0) mprotect((void*)lo, hi - lo, PROT_NONE);
  return 0;
}
