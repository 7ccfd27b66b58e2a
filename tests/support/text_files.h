// Whole files of the host read and written byte for byte, for tests that
// prepare bus files and look at what a program left behind.
#ifndef BRELLIN_TESTS_TEXT_FILES_H
#define BRELLIN_TESTS_TEXT_FILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace brellin_test {

inline std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace brellin_test

#endif
