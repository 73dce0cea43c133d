// In-process runs of marl for the unit tests: run_marl on an input written to
// a temporary directory, with run_exit_hook jumping back and reset_all()
// after it, standard output and standard error captured.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "driver/startup.h"

namespace marl::test {

// Runs marl inside the test process and returns its exit status with what it wrote to descriptors
// 1 and 2. A fixture makes a temporary directory, and run writes the input there, points both
// descriptors at files in it and calls run_marl. The run ends through the hook, which jumps back
// to run via this shared buffer, so only one run can be active at a time.
inline std::jmp_buf run_end;

[[noreturn]] inline void leave_run(int status) {
    // The status is shifted by one because setjmp returns 0 on its direct call: exit status 0
    // arrives as 1, status 2 as 3, and run subtracts the one again.
    std::longjmp(run_end, status + 1);
}

struct Result {
    int status;
    std::string out;
    std::string err;
    bool operator==(const Result& o) const {
        return status == o.status && out == o.out && err == o.err;
    }
};

inline std::string slurp(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY);
    // A file that can't be opened reads as empty text.
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

inline void spit(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class InProcess : public ::testing::Test {
   protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place.
        char templ[] = "/tmp/marl-reset-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Runs marl on input text (as in.c in the test's directory) with the
    // options given, capturing fd 1 and fd 2.
    Result run(const std::string& input, std::vector<std::string> options = {}) {
        spit(dir_ + "/in.c", input);
        std::vector<std::string> args = {"marl", "-I" + dir_};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir_ + "/in.c");
        std::vector<char*> argv;
        // The pointers refer into the strings of args, which must not change from here on.
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);

        std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";
        int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Duplicates of the real descriptors, taken before dup2 replaces them and set before
        // setjmp, so they are still valid after the jump.
        int saved_out = ::dup(1), saved_err = ::dup(2);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        marl::run_exit_hook = leave_run;
        int jumped = setjmp(run_end);
        if (jumped == 0) marl::end_run(marl::run_marl(static_cast<int>(args.size()), argv.data()));
        // Runs while the descriptors are still redirected, so anything written here lands in the
        // captured files.
        marl::reset_all();
        marl::run_exit_hook = nullptr;
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        ::close(saved_out);
        ::close(saved_err);
        ::close(out_fd);
        ::close(err_fd);
        return {jumped - 1, slurp(out_path), slurp(err_path)};
    }

    void write(const std::string& name, const std::string& text) { spit(dir_ + "/" + name, text); }

    std::string dir_;
};

}  // namespace marl::test
