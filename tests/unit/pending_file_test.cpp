// Pending files with more than one file at a time (the program's own output
// uses one; the golden cases cover that one through the binary): every file
// is put in place by the commit, a failed rename discards it and the files
// after it, a discard leaves every target as it was, and the table is bounded.
// A signal that the process handles itself (the fuzz harness's alarm) is left
// to its handler while files are pending.
#include "platform/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>

namespace {

class PendingFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        char templ[] = "/tmp/marl-pending-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        marl::pending_discard_all();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    void put(const char* name, const std::string& text) const {
        int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }

    std::string get(const char* name) const {
        int fd = ::open(path(name).c_str(), O_RDONLY);
        if (fd < 0) return "<absent>";
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }

    std::set<std::string> names() const {
        std::set<std::string> all;
        DIR* d = ::opendir(dir_.c_str());
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') all.insert(e->d_name);
        ::closedir(d);
        return all;
    }

    // Opens a pending file for name and writes text to it.
    void write_pending(const char* name, const std::string& text) const {
        bool direct = true;
        int fd = marl::pending_open(path(name).c_str(), &direct);
        ASSERT_GE(fd, 0) << name;
        EXPECT_FALSE(direct);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(::close(fd), 0);
    }

    std::string dir_;
};

TEST_F(PendingFiles, TargetsChangeOnlyAtTheCommit) {
    put("out.i", "old output");
    write_pending("out.i", "new output");
    write_pending("out.d", "deps");
    EXPECT_EQ(marl::pending_count(), 2);
    EXPECT_EQ(get("out.i"), "old output");
    EXPECT_EQ(get("out.d"), "<absent>");
    EXPECT_EQ(names().size(), 3u);  // out.i and two temporary files

    const char* failed = nullptr;
    ASSERT_TRUE(marl::pending_commit_all(&failed));
    EXPECT_EQ(get("out.i"), "new output");
    EXPECT_EQ(get("out.d"), "deps");
    EXPECT_EQ(names(), (std::set<std::string>{"out.d", "out.i"}));
    EXPECT_EQ(marl::pending_count(), 0);
}

TEST_F(PendingFiles, DiscardLeavesEveryTargetAsItWas) {
    put("out.i", "old output");
    write_pending("out.i", "new output");
    write_pending("out.d", "deps");
    marl::pending_discard_all();
    EXPECT_EQ(get("out.i"), "old output");
    EXPECT_EQ(names(), (std::set<std::string>{"out.i"}));
    const char* failed = nullptr;
    EXPECT_TRUE(marl::pending_commit_all(&failed));  // nothing left to commit
    EXPECT_EQ(get("out.i"), "old output");
}

TEST_F(PendingFiles, FailedRenameDiscardsThatFileAndTheOnesAfterIt) {
    write_pending("first", "1");
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    write_pending("sub/second", "2");
    write_pending("third", "3");
    // A directory in place of the second target makes its rename fail.
    std::string cmd = "rm -rf '" + path("sub") + "' && mkdir -p '" + path("sub/second/x") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const char* failed = nullptr;
    EXPECT_FALSE(marl::pending_commit_all(&failed));
    EXPECT_NE(errno, 0);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(std::string(failed), path("sub/second"));
    EXPECT_EQ(get("first"), "1");
    EXPECT_EQ(get("third"), "<absent>");
    EXPECT_EQ(names(), (std::set<std::string>{"first", "sub"}));
}

TEST_F(PendingFiles, TheTableIsBounded) {
    char name[] = "f0";
    for (int i = 0; i < marl::LIMIT_PENDING_FILES; ++i) {
        name[1] = static_cast<char>('0' + i);
        write_pending(name, "x");
    }
    bool direct = false;
    EXPECT_EQ(marl::pending_open(path("one-more").c_str(), &direct), -1);
    EXPECT_EQ(errno, EMFILE);
    marl::pending_discard_all();
    EXPECT_TRUE(names().empty());
}

TEST_F(PendingFiles, DevicesAreWrittenDirectlyAndDirectoriesRefused) {
    bool direct = false;
    int fd = marl::pending_open("/dev/null", &direct);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(direct);
    EXPECT_EQ(marl::pending_count(), 0);
    ::close(fd);
    EXPECT_EQ(marl::pending_open(dir_.c_str(), &direct), -1);
    EXPECT_EQ(errno, EISDIR);
}

volatile std::sig_atomic_t handled = 0;
void count_signal(int) {
    handled = handled + 1;
}

// The fuzz harness runs the program in-process, with libFuzzer's handlers for
// SIGALRM (its timeout) and the user signals. Such a signal arriving while a
// file is pending goes to that handler alone: the pending files stay in the
// table and are put in place by the commit, as if no signal had come.
TEST_F(PendingFiles, SignalsTheProcessHandlesAreLeftToItsHandlers) {
    for (int sig : {SIGALRM, SIGUSR1, SIGTERM}) {
        struct sigaction ours {};
        struct sigaction old {};
        ours.sa_handler = count_signal;
        sigemptyset(&ours.sa_mask);
        ASSERT_EQ(::sigaction(sig, &ours, &old), 0);
        handled = 0;
        write_pending("out.i", "new output");
        ::raise(sig);
        EXPECT_EQ(handled, 1) << sig;
        EXPECT_EQ(marl::pending_count(), 1) << sig;
        EXPECT_EQ(names().size(), 1u) << sig;  // the temporary file is still there
        const char* failed = nullptr;
        EXPECT_TRUE(marl::pending_commit_all(&failed)) << sig;
        EXPECT_EQ(get("out.i"), "new output") << sig;
        ASSERT_EQ(::unlink(path("out.i").c_str()), 0);
        // The commit left the handler in place.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(sig, &old, &now), 0);
        EXPECT_EQ(now.sa_handler, count_signal) << sig;
    }
}

}  // namespace
