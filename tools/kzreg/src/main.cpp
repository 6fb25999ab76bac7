// kzreg: exports the registry store as text and imports such text.
//   kzreg export [--key KEY] [FILE]   the whole store, or KEY's tree; stdout without FILE
//   kzreg import FILE                 FILE '-' reads stdin; all or nothing
// The store is the one every program uses (KZ_REGISTRY, or the per-user default).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "registry_text.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: kzreg export [--key KEY] [FILE]\n"
                 "       kzreg import FILE|-\n");
    return 2;
}

int Export(int argc, char** argv)
{
    std::string key, file;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc)
            key = argv[++i];
        else if (file.empty() && argv[i][0] != '-')
            file = argv[i];
        else
            return Usage();
    }
    std::string text, error;
    if (!kzregtool::ExportText(key, text, error)) {
        std::fprintf(stderr, "kzreg: %s\n", error.c_str());
        return 1;
    }
    if (file.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kzreg: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

int Import(int argc, char** argv)
{
    if (argc != 3)
        return Usage();
    const std::string file = argv[2];
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kzreg: cannot read %s\n", file.c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    if (!kzregtool::ImportText(text, error)) {
        std::fprintf(stderr, "kzreg: %s: %s\n", file == "-" ? "<stdin>" : file.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "export") == 0)
        return Export(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "import") == 0)
        return Import(argc, argv);
    return Usage();
}
