// The structure check: an independent reading of a device image.
#include "fs_bus.h"

#include <cstdio>

namespace fs_test {
namespace {

// Decodes a device image through the packet callback alone and records what hangs on the root.
// Bitmap() runs first: it fills marked and claims the bitmap file's pages. Directory(0) then
// descends recursively, reading each directory and file through Chain, which claims each page in
// owner. A page can be claimed once, so a loop or a shared page ends the walk with an error.
// CheckStructure finally compares owner with marked, page by page.
struct Walker {
    const std::function<Bytes(int)> &packet;
    int pages;
    Structure out;
    std::vector<int> owner;  // 0 free, 1 reached
    std::vector<bool> marked;

    bool Fail(const std::string &what) {
        // The first message stays; returning false lets callers report and leave in one statement.
        if (out.error.empty()) out.error = what;
        return false;
    }
    bool Bad(const Bytes &p) { return p.size() == 3 && p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xEE; }

    bool Claim(int page, const std::string &what) {
        if (page < 0 || page >= pages) return Fail(what + ": page " + std::to_string(page) + " beyond the device");
        if (owner[size_t(page)]) return Fail(what + ": page " + std::to_string(page) + " in two chains or looping");
        owner[size_t(page)] = 1;
        return true;
    }

    // A chain's pages and content from start.
    bool Chain(int start, const std::string &what, std::vector<int> *chain, Bytes *content) {
        int page = start;
        for (int n = 0; n <= pages; ++n) {
            if (!Claim(page, what)) return false;
            Bytes p = packet(page);
            if (Bad(p) || p.empty()) return Fail(what + ": page " + std::to_string(page) + " holds no sound packet");
            chain->push_back(page);
            // The last packet byte is the next page's number, not content, and 0 ends the chain. A
            // 57-byte file is thus read as 28 + 28 + 1 bytes from three pages.
            if (content) content->insert(content->end(), p.begin(), p.end() - 1);
            if (p.back() == 0) return true;
            page = p.back();
        }
        return Fail(what + ": endless chain");
    }

    bool Directory(int first, const std::string &path) {
        std::vector<int> chain;
        Bytes content;
        if (!Chain(first, "directory " + path, &chain, &content)) return false;
        for (size_t i = 0; i < chain.size(); ++i) {
            Bytes p = packet(chain[i]);
            // Records are 7 bytes long and do not cross pages, so a full page has 4 records and
            // the pointer, 29 bytes.
            if ((p.size() - 1) % 7 != 0) return Fail("directory " + path + ": page length " + std::to_string(p.size()));
            if (i > 0 && p.size() < 8) return Fail("directory " + path + ": empty further page");
        }
        if (content.size() < 7 || content[0] != 0xAA || content[1] != 0x00) return Fail("directory " + path + ": no control entry");
        for (size_t o = 7; o + 7 <= content.size(); o += 7) {
            const uint8_t *e = content.data() + o;
            std::string name(reinterpret_cast<const char *>(e), 4);
            // Bit 7 holds the attribute flag, so 0x81 is extension 1 with the flag set; 127 marks
            // a sub-directory.
            int extension = e[4] & 0x7F;
            if (extension == 127) {
                std::string sub = path + name + "/";
                out.dirs.push_back(sub);
                if (e[6] != 0) return Fail(sub + ": page count of a directory");
                if (!Directory(e[5], sub)) return false;
                continue;
            }
            std::vector<int> file_chain;
            Bytes data;
            std::string file = path + name + "." + std::to_string(extension);
            if (!Chain(e[5], "file " + file, &file_chain, &data)) return false;
            if (int(file_chain.size()) != e[6]) return Fail(file + ": page count " + std::to_string(e[6]));
            out.files[file] = data;
        }
        return true;
    }

    bool Bitmap() {
        Bytes root = packet(0);
        if (Bad(root) || root.size() < 8 || root[0] != 0xAA || root[1] != 0x00) return Fail("root: no control entry");
        marked.assign(size_t(pages), false);
        Bytes bitmap;
        if (root[2] & 0x80) {
            // Four bytes in the control entry cover at most 32 pages; a larger device has its
            // bitmap in a chain from root[5].
            bitmap.assign(root.begin() + 3, root.begin() + 7);
        } else {
            std::vector<int> chain;
            if (!Chain(root[5], "bitmap file", &chain, &bitmap)) return false;
            if (int(chain.size()) != root[6]) return Fail("bitmap file: page count");
        }
        if (int(bitmap.size()) * 8 < pages) return Fail("bitmap: too short");
        // Lowest bit first: page 10 is bit 2 of byte 1.
        for (int p = 0; p < pages; ++p) marked[size_t(p)] = (bitmap[size_t(p / 8)] >> (p % 8)) & 1;
        return true;
    }
};

}  // namespace

Structure CheckStructure(const std::function<Bytes(int)> &packet, int pages) {
    Walker w{packet, pages, {}, std::vector<int>(size_t(pages), 0), {}};
    if (w.Bitmap() && w.Directory(0, "/")) {
        for (int p = 0; p < pages; ++p) {
            if (w.owner[size_t(p)] && !w.marked[size_t(p)]) {
                w.Fail("page " + std::to_string(p) + " reachable but marked free");
                break;
            }
            // A lost page is counted, not reported as an error, so callers must look at lost as
            // well.
            if (!w.owner[size_t(p)] && w.marked[size_t(p)]) ++w.out.lost;
        }
    }
    return w.out;
}

}  // namespace fs_test
