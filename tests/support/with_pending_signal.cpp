// with_pending_signal SIGNO PROGRAM [ARGS...]: runs PROGRAM with signal SIGNO
// blocked and already pending, as if the platform had sent it before the
// program was ready for it. (Blocked signals and pending ones survive exec.)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: with_pending_signal SIGNO PROGRAM [ARGS...]\n");
        return 64;
    }
    const int sig = std::atoi(argv[1]);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0 || raise(sig) != 0) {
        std::perror("with_pending_signal");
        return 1;
    }
    execv(argv[2], argv + 2);
    std::perror("with_pending_signal: exec");
    return 1;
}
