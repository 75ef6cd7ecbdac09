// Runs a command and writes the maximum resident set size of its process (KB) to a file, for
// bench/run. A child that the bench's own Python forked would report Python's memory too (the
// high-water mark survives exec), so the command starts from this small process instead.
//
//   dirbox_maxrss OUTFILE COMMAND [ARG ...]     exit status: the command's
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: dirbox_maxrss OUTFILE COMMAND [ARG ...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        return 2;
    }
    if (FILE* out = fopen(argv[1], "w")) {
        fprintf(out, "%ld\n", usage.ru_maxrss);
        fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
