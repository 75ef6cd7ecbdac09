// The floor of a deletion for bench/run: the sectors it must change written once, with the
// flushes its write order needs and nothing else (no reading of the file system, no process
// beyond this small one). The bytes come from an image the deletion was made on.
//
//   dirbox_floor TARGET SOURCE PLAN
//
// PLAN holds one step a line: "w FIRST COUNT" writes the 512-byte sectors FIRST to
// FIRST + COUNT - 1 of SOURCE into TARGET at the same place; "f" is an fdatasync of TARGET.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: dirbox_floor TARGET SOURCE PLAN\n");
        return 2;
    }
    int target = open(argv[1], O_WRONLY);
    int source = open(argv[2], O_RDONLY);
    FILE* plan = fopen(argv[3], "r");
    if (target < 0 || source < 0 || plan == nullptr) {
        perror("dirbox_floor");
        return 2;
    }
    std::vector<char> bytes;
    char step[8];
    while (fscanf(plan, "%7s", step) == 1) {
        if (step[0] == 'f') {
            if (fdatasync(target) != 0) {
                perror("fdatasync");
                return 1;
            }
            continue;
        }
        unsigned long long first = 0, count = 0;
        if (fscanf(plan, "%llu %llu", &first, &count) != 2) {
            fprintf(stderr, "dirbox_floor: bad plan\n");
            return 2;
        }
        bytes.resize(count * 512);
        off_t at = off_t(first * 512);
        if (pread(source, bytes.data(), bytes.size(), at) != ssize_t(bytes.size()) ||
            pwrite(target, bytes.data(), bytes.size(), at) != ssize_t(bytes.size())) {
            perror("dirbox_floor");
            return 1;
        }
    }
    return 0;
}
