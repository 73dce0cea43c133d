// Unit tests of the include name services: 8.3 shortening, the directory of a
// rooted name, the extension split, upper-casing, and the mapping of DOS names
// onto the host file system (case-insensitive matches, unique or ambiguous),
// with the access test, the open and the full path built on it.
#include "directives/include.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "driver/options.h"
#include "platform/dos_path.h"

namespace marl {
namespace {

std::string shortened(const char* name) {
    char buffer[256];
    std::strcpy(buffer, name);
    shorten_to_8_3(buffer);
    return buffer;
}

TEST(ShortenTo83, KeepsOrCutsAsDos) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        // The examples the behaviour was written from.
        {"abcdefghijkl\\sub\\x.h", "abcdefgh\\sub\\x.h"},
        {"abcdefghijkl\\mnopqrstuv\\x.h", "abcdefgh\\mnopqrst\\x.h"},
        {"inc\\verylongname.h", "inc\\verylong.h"},
        {"..\\inc\\verylongname.h", "..\\inc\\verylongname.h"},
        {"name1234567890.h", "name1234567890.h"},
        {"sub.directory\\x.h", "sub.dire\\x.h"},
        // Directories: both separators, empty components, exactly 8 and 9.
        {"abcdefghijkl/sub/x.h", "abcdefgh/sub/x.h"},
        {"\\\\abcdefghij\\\\x.h", "\\\\abcdefgh\\\\x.h"},
        {"abcdefgh\\x.h", "abcdefgh\\x.h"},
        {"abcdefghi\\x.h", "abcdefgh\\x.h"},
        {"123456789\\x.h", "12345678\\x.h"},
        {"abcdefghijkl\\", "abcdefgh\\"},
        // The last component without a "." stays, however long.
        {"inc\\verylongnamewithoutdot", "inc\\verylongnamewithoutdot"},
        {"verylongnamewithoutdot", "verylongnamewithoutdot"},
        // Base name: only the letter run before the first "." counts.
        {"verylongname.h", "verylong.h"},
        {"abcdefgh.h", "abcdefgh.h"},
        {"abcdefghi.h", "abcdefgh.h"},
        {"abcdefghi.extension", "abcdefgh.extension"},
        {"x1abcdefghij.h", "x1abcdefgh.h"},
        {"my-verylongname.h", "my-verylong.h"},
        {"under_scoredname.h", "under_sc.h"},
        {"don'tcutmehere.h", "don'tcut.h"},
        {"dollar$signname.h", "dollar$s.h"},
        {"verylongname.tar.gz", "verylong.tar.gz"},
        {".verylongname", ".verylongname"},
        // The first "." may lie in a directory that phase 1 has cut.
        {"verylongdirectory.d\\x.h", "verylong\\x.h"},
        {"averylongdir.dir\\longfilename.h", "averylon\\longfile.h"},
        {"sub.directory\\verylongname.h", "sub.dire\\verylongname.h"},
        {"", ""},
        {"\\", "\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortened(c.before), c.after) << c.before;
}

TEST(DirectoryPart, OnlyForRootedPaths) {
    struct Case {
        const char* path;
        const char* directory;
    };
    const Case cases[] = {
        // DOS names rooted with "\" are cut at their last "\" only.
        {"\\src\\main.c", "\\src\\"},
        {"\\main.c", "\\"},
        {"\\a\\b\\", "\\a\\b\\"},
        {"\\a/b.c", "\\"},
        // Host and drive-rooted names, as build tools pass them, are cut at
        // their last separator of either kind.
        {"/src/main.c", "/src/"},
        {"/main.c", "/"},
        {"C:\\src\\main.c", "C:\\src\\"},
        {"c:/src/main.c", "c:/src/"},
        {"C:\\a/b\\c.c", "C:\\a/b\\"},
        {"C:/a\\b/c.c", "C:/a\\b/"},
        {"C:\\main.c", "C:\\"},
    };
    char out[64];
    for (const Case& c : cases) {
        EXPECT_TRUE(is_rooted(c.path)) << c.path;
        EXPECT_TRUE(directory_part(c.path, out)) << c.path;
        EXPECT_STREQ(out, c.directory) << c.path;
    }
    std::strcpy(out, "unchanged");
    for (const char* relative : {"src\\main.c", "main.c", "C:main.c", "C:", "1:\\x.c", ""}) {
        EXPECT_FALSE(is_rooted(relative)) << relative;
        EXPECT_FALSE(directory_part(relative, out)) << relative;
    }
    EXPECT_STREQ(out, "unchanged");
}

std::string extension_of(const char* path) {
    char out[256];
    std::memset(out, 'z', sizeof out);
    split_extension(path, out);
    return out;
}

TEST(SplitExtension, LastDotAfterLastSeparator) {
    EXPECT_EQ(extension_of("a.h"), ".h");
    EXPECT_EQ(extension_of("a.b.c"), ".c");
    EXPECT_EQ(extension_of("inc\\abc.Itm"), ".Itm");
    EXPECT_EQ(extension_of("dir.x\\file"), "");
    EXPECT_EQ(extension_of("dir.x/file"), "");
    EXPECT_EQ(extension_of("a/b.c\\d"), "");
    EXPECT_EQ(extension_of("noext"), "");
    EXPECT_EQ(extension_of(""), "");
    EXPECT_EQ(extension_of("x."), ".");
    EXPECT_EQ(extension_of(".profile"), ".profile");
    EXPECT_EQ(extension_of("sub\\.h"), ".h");
    std::string long_name = "x." + std::string(300, 'e');
    EXPECT_EQ(extension_of(long_name.c_str()), "." + std::string(254, 'e'));
}

TEST(UpperCase, AsciiLettersOnly) {
    char text[] = "abc.Itm{`}~z\xe4\xff";
    upper_case(text);
    EXPECT_STREQ(text, "ABC.ITM{`}~Z\xe4\xff");
    char empty[] = "";
    upper_case(empty);
    EXPECT_STREQ(empty, "");
}

// A fresh directory tree under /tmp, entered as the current directory for the
// test and removed afterwards.
class IncludeHostTree : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_dos_path();  // the lists kept by the search are of another directory
        char pattern[] = "/tmp/marl-include-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(::chdir(root_.c_str()), 0);
        dos_root_ = root_;
        for (char& c : dos_root_)
            if (c == '/') c = '\\';
    }
    void TearDown() override {
        include_count = 0;
        reset_dos_path();
        ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
        std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void make_dir(const char* name) { ASSERT_EQ(::mkdir(name, 0755), 0) << name; }
    static void make_file(const char* name, const char* text = "text\n") {
        std::ofstream(name) << text;
    }

    std::string root_;      // host form
    std::string dos_root_;  // the same directory written with backslashes
    std::string old_cwd_;
};

TEST_F(IncludeHostTree, BackslashesAndExactNames) {
    make_dir("inc");
    make_dir("inc/sub");
    make_file("inc/sub/x.h");
    EXPECT_EQ(host_path("inc\\sub\\x.h"), "inc/sub/x.h");
    EXPECT_EQ(host_path("inc/sub\\x.h"), "inc/sub/x.h");
    EXPECT_EQ(host_path("inc\\\\sub\\x.h"), "inc/sub/x.h");
    EXPECT_EQ(host_path("inc\\.\\sub\\..\\sub\\x.h"), "inc/./sub/../sub/x.h");
    EXPECT_EQ(host_path(""), ".");
    EXPECT_EQ(host_path("\\"), "/");
    EXPECT_EQ(host_path((dos_root_ + "\\inc\\sub\\x.h").c_str()), root_ + "/inc/sub/x.h");
    EXPECT_EQ(host_path(("C:" + dos_root_ + "\\inc").c_str()), root_ + "/inc");
    EXPECT_EQ(host_path("c:inc"), "inc");
}

TEST_F(IncludeHostTree, UniqueCaseInsensitiveMatchIsUsed) {
    make_dir("Inc");
    make_dir("Inc/SubDir");
    make_file("Inc/SubDir/File.H");
    EXPECT_EQ(host_path("INC\\SUBDIR\\FILE.H"), "Inc/SubDir/File.H");
    EXPECT_EQ(host_path("inc\\subdir\\file.h"), "Inc/SubDir/File.H");
    EXPECT_EQ(host_path((dos_root_ + "\\INC\\subdir\\file.h").c_str()),
              root_ + "/Inc/SubDir/File.H");
    // A part that matches nothing is kept as written, and so is all after it.
    EXPECT_EQ(host_path("inc\\missing\\file.h"), "Inc/missing/file.h");
    EXPECT_TRUE(dos_access("INC\\SUBDIR\\FILE.H", 4));
    EXPECT_TRUE(dos_access("inc\\subdir", 4));
    EXPECT_FALSE(dos_access("inc\\missing\\file.h", 4));
}

TEST_F(IncludeHostTree, ExactCaseWinsAndAmbiguousNamesAreNotGuessed) {
    make_file("x.h", "lower\n");
    make_file("X.h", "upper\n");
    EXPECT_EQ(host_path("x.h"), "x.h");
    EXPECT_EQ(host_path("X.h"), "X.h");
    EXPECT_EQ(host_path("X.H"), "X.H");
    EXPECT_FALSE(dos_access("X.H", 4));
    EXPECT_EQ(dos_open_read("X.H"), -1);
}

TEST_F(IncludeHostTree, OnlyAsciiLettersMatchWithoutCase) {
    make_file("\xc3\xa4.h");
    EXPECT_EQ(host_path("\xc3\x84.H"), "\xc3\x84.H");
    EXPECT_EQ(host_path("\xc3\xa4.H"), "\xc3\xa4.h");
}

TEST_F(IncludeHostTree, AccessPassesDirectoriesButTheOpenRefusesThem) {
    make_dir("dir.h");
    make_file("file.h");
    EXPECT_TRUE(dos_access("dir.h", 4));
    EXPECT_TRUE(dos_access("file.h", 4));
    EXPECT_FALSE(dos_access("missing.h", 4));
    EXPECT_FALSE(dos_access("", 4));
    EXPECT_EQ(dos_open_read("DIR.H"), -1);
    EXPECT_EQ(dos_open_read("missing.h"), -1);
    EXPECT_EQ(dos_open_read(""), -1);
    int fd = dos_open_read("FILE.H");
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "text\n");
    ::close(fd);
}

TEST_F(IncludeHostTree, UnreadableFileFailsTheAccessTest) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    make_file("secret.h");
    ASSERT_EQ(::chmod("secret.h", 0), 0);
    EXPECT_FALSE(dos_access("secret.h", 4));
    EXPECT_EQ(dos_open_read("secret.h"), -1);
}

TEST_F(IncludeHostTree, FullPathIsAbsoluteAndResolved) {
    make_dir("inc");
    make_file("inc/Abc.Itm");
    char* full = dos_full_path("inc\\..\\.\\INC\\abc.itm");
    ASSERT_NE(full, nullptr);
    char real_root[4096];
    ASSERT_NE(::realpath(root_.c_str(), real_root), nullptr);
    EXPECT_EQ(std::string(full), std::string(real_root) + "/inc/Abc.Itm");
    std::free(full);
    EXPECT_EQ(dos_full_path("missing.itm"), nullptr);
}

// The search keeps each directory's list for the run: names in another case,
// ambiguous names and missing names are answered from it, the access test's
// open serves the open that follows, and a full path of a link is the path
// of what it points at.
TEST_F(IncludeHostTree, KeptListsAnswerLikeTheFileSystem) {
    make_dir("Inc");
    make_file("Inc/Mixed.H", "mixed\n");
    make_file("Inc/twin.h");
    make_file("Inc/TWIN.h");
    make_dir("Inc/Dir.h");
    make_dir("target");
    make_file("target/real.itm");
    ASSERT_EQ(::symlink("../target/real.itm", "Inc/link.itm"), 0);
    for (int round = 0; round < 2; ++round) {  // the second round reads the kept lists
        EXPECT_TRUE(dos_access("inc\\MIXED.h", 4));
        EXPECT_TRUE(dos_access("INC\\dir.H", 4));
        EXPECT_FALSE(dos_access("inc\\Twin.H", 4));
        EXPECT_TRUE(dos_access("inc\\twin.h", 4));
        EXPECT_FALSE(dos_access("inc\\missing.h", 4));
        EXPECT_FALSE(dos_access("missing\\mixed.h", 4));
        EXPECT_TRUE(dos_access("inc\\..\\Inc\\mixed.h", 4));
        ASSERT_TRUE(dos_access("INC\\MIXED.H", 4));
        int fd = dos_open_read("INC\\MIXED.H");
        ASSERT_GE(fd, 0);
        char buffer[16] = {};
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 6);
        EXPECT_STREQ(buffer, "mixed\n");
        ::close(fd);
        ASSERT_TRUE(dos_access("INC\\DIR.H", 4));
        EXPECT_EQ(dos_open_read("INC\\DIR.H"), -1);
        char real_root[4096];
        ASSERT_NE(::realpath(root_.c_str(), real_root), nullptr);
        char* full = dos_full_path("inc\\MIXED.H");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(full), std::string(real_root) + "/Inc/Mixed.H");
        std::free(full);
        full = dos_full_path("INC\\LINK.ITM");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(full), std::string(real_root) + "/target/real.itm");
        std::free(full);
        EXPECT_EQ(dos_full_path("inc\\missing.itm"), nullptr);
    }
}

// A name searched again passes over the directories the kept lists ruled
// out for it, and finds what the whole search finds: the same file, the
// same miss; once the lists are forgotten, a new file is seen.
TEST_F(IncludeHostTree, SearchedAgainFindsTheSame) {
    make_dir("i1");
    make_dir("i2");
    make_dir("i3");
    make_file("i2/two.h");
    make_file("i3/two.h");
    make_file("i3/three.h");
    include_dirs[0] = "i1";
    include_dirs[1] = "i2";
    include_dirs[2] = "i3";
    include_count = 3;
    char name[4096];
    for (int round = 0; round < 3; ++round) {
        std::strcpy(name, "two.h");
        EXPECT_TRUE(find_include(name, false, 4));
        EXPECT_STREQ(name, "i2\\two.h");
        std::strcpy(name, "THREE.H");
        EXPECT_TRUE(find_include(name, false, 4));
        EXPECT_STREQ(name, "i3\\THREE.H");
        std::strcpy(name, "none.h");
        EXPECT_FALSE(find_include(name, false, 4));
        EXPECT_STREQ(name, "none.h");
    }
    make_file("i1/two.h");
    std::strcpy(name, "two.h");
    EXPECT_TRUE(find_include(name, false, 4));
    EXPECT_STREQ(name, "i2\\two.h");  // the kept lists do not know it yet
    reset_dos_path();
    std::strcpy(name, "two.h");
    EXPECT_TRUE(find_include(name, false, 4));
    EXPECT_STREQ(name, "i1\\two.h");
    include_count = 0;
}

TEST_F(IncludeHostTree, FindIncludeSearchOrder) {
    make_dir("inc1");
    make_dir("inc2");
    make_file("here.h");
    make_file("inc1/both.h");
    make_file("inc2/both.h");
    make_file("inc2/only2.h");
    make_dir("director");
    make_file("director/verylong.h");
    include_dirs[0] = "inc1";
    include_dirs[1] = "inc2";
    include_count = 2;
    char name[4096];

    std::strcpy(name, "here.h");
    EXPECT_TRUE(find_include(name, true, 4));
    EXPECT_STREQ(name, "here.h");

    std::strcpy(name, "here.h");
    EXPECT_FALSE(find_include(name, false, 4));
    EXPECT_STREQ(name, "here.h");

    std::strcpy(name, "both.h");
    EXPECT_TRUE(find_include(name, false, 4));
    EXPECT_STREQ(name, "inc1\\both.h");

    std::strcpy(name, "ONLY2.H");
    EXPECT_TRUE(find_include(name, true, 4));
    EXPECT_STREQ(name, "inc2\\ONLY2.H");

    std::strcpy(name, "directoryname\\verylongname.h");
    EXPECT_TRUE(find_include(name, true, 4));
    EXPECT_STREQ(name, "director\\verylong.h");

    std::strcpy(name, "missingdirectory\\missingname.h");
    EXPECT_FALSE(find_include(name, true, 4));
    EXPECT_STREQ(name, "missingd\\missingn.h");

    // A rooted name is taken as it stands, also for each directory.
    std::string rooted = "\\proc\\self\\cwd\\here.h";
    std::strcpy(name, rooted.c_str());
    EXPECT_TRUE(find_include(name, false, 4));
    EXPECT_EQ(std::string(name), rooted);

    include_count = 0;
    std::strcpy(name, rooted.c_str());
    EXPECT_FALSE(find_include(name, false, 4));
}

}  // namespace
}  // namespace marl
