// krovaStream.h: test helpers for the filter: run a program with redirected
// standard streams, split a Krova printer stream into its PJL lines and pages,
// and decode a page's JBIG data with JBIG-KIT.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <jbig.h>
}

#include "../support/testFiles.h"
#include "../support/testJbig.h"

extern char **environ;

namespace krovatest {

inline std::string ReadFile(const std::string &path) { return imotest::ReadText(path); }

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// The e_machine field of an ELF file; 0 for anything else.
inline unsigned ElfMachine(const std::string &path) {
    unsigned char h[20] = {};
    std::ifstream f(path, std::ios::binary);
    if (!f.read(reinterpret_cast<char *>(h), sizeof h)) return 0;
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return 0;
    return h[5] == 2 ? (h[18] << 8 | h[19]) : (h[18] | h[19] << 8);  // EI_DATA: big or little endian
}

// Starts argv[0] with stdin from `input` ("" for /dev/null), stdout and stderr
// into files under `dir` (stdout into `stdoutPath` instead when given), and
// `env` added to the environment. Returns the pid.
inline pid_t Start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &input,
                   const std::string &dir, int stdinFd = -1, const char *stdoutPath = nullptr) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    const std::string out = stdoutPath != nullptr ? stdoutPath : dir + "/stdout";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    for (const auto &e : env) envs.push_back(e);
    // Programs built for the machine this test runs as (this build's, wherever
    // they were copied) start through the build's emulator, if it has one.
    std::vector<std::string> emu;
    const char *emulator = std::getenv("IMO_TEST_EMULATOR");
    if (emulator != nullptr && *emulator != '\0' && ElfMachine(argv[0]) == ElfMachine("/proc/self/exe")) {
        std::istringstream words(emulator);
        for (std::string w; words >> w;) emu.push_back(w);
    }
    std::vector<char *> av, ev;
    for (const auto &a : emu) av.push_back(const_cast<char *>(a.c_str()));
    for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : envs) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline RunResult Finish(pid_t pid, const std::string &dir) {
    RunResult r;
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = ReadFile(dir + "/stdout");
    r.err = ReadFile(dir + "/stderr");
    return r;
}

inline RunResult Run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &input, const std::string &dir) {
    return Finish(Start(argv, env, input, dir), dir);
}

// ---------------------------------------------------------------- the stream

struct StreamPage {
    std::vector<std::string> lines;  // PJL lines of the page, without CR LF
    std::vector<uint8_t> jbig;       // the IMAGELEN pieces, joined
    size_t pieces = 0;
};

struct Stream {
    std::vector<std::string> header;  // job header lines before the first page
    std::vector<StreamPage> pages;
    std::vector<std::string> trailer;  // lines after the last page
    bool uelFirst = false;             // starts with ESC %-12345X@PJL
    bool uelLast = false;              // ends with ESC %-12345X CR LF
    std::string error;                 // empty when the stream parsed
};

inline Stream ParseStream(const std::string &s) {
    Stream st;
    const std::string uel = "\x1b%-12345X";
    size_t pos = 0;
    if (s.compare(0, uel.size(), uel) == 0) {
        st.uelFirst = true;
        pos = uel.size();
    }
    StreamPage *page = nullptr;
    bool afterPages = false;
    while (pos < s.size()) {
        if (s.compare(pos, uel.size(), uel) == 0) {
            st.uelLast = s.compare(pos, uel.size() + 2, uel + "\r\n") == 0 && pos + uel.size() + 2 == s.size();
            if (!st.uelLast) st.error = "UEL inside the stream at " + std::to_string(pos);
            return st;
        }
        const size_t eol = s.find("\r\n", pos);
        if (eol == std::string::npos || s.compare(pos, 4, "@PJL") != 0) {
            st.error = "no PJL line at " + std::to_string(pos);
            return st;
        }
        const std::string line = s.substr(pos, eol - pos);
        pos = eol + 2;
        if (line == "@PJL SET PAGESTATUS=START") {
            st.pages.emplace_back();
            page = &st.pages.back();
            page->lines.push_back(line);
            continue;
        }
        if (line.rfind("@PJL SET IMAGELEN=", 0) == 0) {
            const size_t n = std::stoul(line.substr(18));
            if (page == nullptr || pos + n > s.size()) {
                st.error = "IMAGELEN outside a page or past the end";
                return st;
            }
            page->jbig.insert(page->jbig.end(), s.begin() + static_cast<long>(pos),
                              s.begin() + static_cast<long>(pos + n));
            ++page->pieces;
            pos += n;
            continue;
        }
        if (page != nullptr) {
            page->lines.push_back(line);
            if (line == "@PJL SET PAGESTATUS=END") {
                page = nullptr;
                afterPages = true;
            }
            continue;
        }
        (afterPages || !st.pages.empty() ? st.trailer : st.header).push_back(line);
    }
    st.error = "stream ends without the closing UEL";
    return st;
}

inline bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

// A decoded page: 1 = black, rows of (width + 7) / 8 bytes, most significant bit first.
struct Bitmap {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    bool At(uint32_t x, uint32_t y) const { return (bits[size_t(y) * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1u; }
    uint64_t Black(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
        uint64_t n = 0;
        for (uint32_t y = y0; y < y1 && y < height; ++y)
            for (uint32_t x = x0; x < x1 && x < width; ++x) n += At(x, y);
        return n;
    }
};

inline bool DecodeJbig(const std::vector<uint8_t> &data, Bitmap *bm, std::string *msg) {
    return imotest::DecodeJbigImage(data, false, &bm->width, &bm->height, &bm->bits, msg);
}

}  // namespace krovatest
