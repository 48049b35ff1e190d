// velko-embed-frontend DIST SOURCE.cpp BLOB.bin: compresses the front end's build output into a
// table the desktop program is built with.
#include "embed/embed.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: velko-embed-frontend DIST SOURCE.cpp BLOB.bin\n");
        return 2;
    }
    auto set = velko::embed::collect_files(argv[1]);
    if (!set) {
        std::fprintf(stderr, "velko-embed-frontend: %s\n", set.error().message().c_str());
        return 1;
    }
    if (auto written = velko::embed::write_embedding(*set, argv[2], argv[3]); !written) {
        std::fprintf(stderr, "velko-embed-frontend: %s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}
