// Finding and classifying script files: the search order of open_file,
// only regular files, read_file, and get_module_type's kinds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/stringarray.h"
#include "foundation/misc.h"
#include "tests/frontend/parser_fixture.h"

namespace {

// Gives each test its own directory tree with a place for the parser's directory, the home
// directory and two search path entries.
class ScriptFileTest : public ParserTest {
protected:
    std::string scratch;

    void SetUp() override {
        ParserTest::SetUp();
        // mkdtemp writes the final name over the six X, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "kivfilesXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        // The template is relative to the working directory. The absolute form is needed because
        // tests compare reported directories with it and look up an absolute name; realpath
        // allocates the result, hence the free.
        char* real = realpath(templ, nullptr);
        scratch = real;
        std::free(real);
        for (char const* d : {"/dir", "/home", "/path1", "/path2"})
            mkdir((scratch + d).c_str(), 0700);
    }

    void TearDown() override {
        std::string rm = "rm -rf '" + scratch + "'";
        EXPECT_EQ(0, system(rm.c_str()));
        ParserTest::TearDown();
    }

    void put(std::string const& path, std::string const& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a lookup opens it. Binary mode keeps zero bytes and line ends as given, and an
        // existing file is replaced.
        std::ofstream(scratch + "/" + path, std::ios::binary) << text;
    }

    // The text and directory open_file finds for a name, or "-".
    std::string find(char const* name, StringArray* path, KivString& foundDir) {
        int fd = open_file(name, KivString((scratch + "/dir").c_str()),
                           KivString((scratch + "/home").c_str()), path, foundDir, nullptr);
        // "-" means nothing was opened, so it stays distinct from an empty file, which gives "".
        // The descriptor and the text buffer both belong to this helper, which closes and frees
        // them.
        if (fd < 0) return "-";
        char* text = readFile(fd);
        close(fd);
        std::string r = text ? text : "";
        std::free(text);
        return r;
    }
};

TEST_F(ScriptFileTest, SearchOrderIsParserDirectoryHomeThenSearchPath) {
    StringArray path;
    path.insertAt(0, KivString((scratch + "/path1").c_str()));
    path.insertAt(1, KivString((scratch + "/path2").c_str()));
    // Files are added from the last place searched to the first, so each new one has to win over
    // those already there. Created the other way round, the file in dir would hide the rest from
    // the start.
    put("path2/f.kiv", "p2");
    KivString found;
    EXPECT_EQ("p2", find("f.kiv", &path, found));
    EXPECT_EQ(scratch + "/path2", std::string(found.c_str()));
    put("path1/f.kiv", "p1");
    EXPECT_EQ("p1", find("f.kiv", &path, found));
    put("home/f.kiv", "home");
    EXPECT_EQ("home", find("f.kiv", &path, found));
    EXPECT_EQ(scratch + "/home", std::string(found.c_str()));
    put("dir/f.kiv", "dir");
    EXPECT_EQ("dir", find("f.kiv", &path, found));
    EXPECT_EQ(scratch + "/dir", std::string(found.c_str()));
    // An absolute name is found as it stands, under ".".
    EXPECT_EQ("p1", find((scratch + "/path1/f.kiv").c_str(), nullptr, found));
    EXPECT_EQ(".", std::string(found.c_str()));
    EXPECT_EQ("-", find("missing.kiv", &path, found));
}

TEST_F(ScriptFileTest, OnlyRegularFilesAreOpened) {
    // Opening a fifo for reading normally blocks until a writer comes, so a lookup that did not
    // rule it out could hang the test.
    ASSERT_EQ(0, mkfifo((scratch + "/dir/fifo.kiv").c_str(), 0600));
    mkdir((scratch + "/dir/sub.kiv").c_str(), 0700);
    KivString found;
    EXPECT_EQ("-", find("fifo.kiv", nullptr, found));
    EXPECT_EQ("-", find("sub.kiv", nullptr, found));
    EXPECT_EQ("-", find("", nullptr, found));
    // 5000 characters exceed the usual Linux limits for a file name and for a path; the lookup has
    // to fail like that of a missing file.
    std::string tooLong(5000, 'a');
    EXPECT_EQ("-", find(tooLong.c_str(), nullptr, found));
}

TEST_F(ScriptFileTest, ModuleTypeFollowsExtensionAndContent) {
    // The zero bytes are added as a counted string because a literal passed as char const* would
    // end at the first one. text.kiv has the same extension, so the content must decide between
    // the two.
    put("code.kiv", std::string("QVX107") + std::string(18, '\0'));
    put("text.kiv", "print 1\n");
    put("plain", "print 2\n");
    put("lib.so", "not really");
    put("bare.so", "x");
    struct {
        std::string name;
        int kind;
        std::string path;
    } const cases[] = {
        {scratch + "/code.kiv", MODULE_CODE, scratch + "/code.kiv"},
        {scratch + "/text.kiv", MODULE_SCRIPT, scratch + "/text.kiv"},
        {scratch + "/plain", MODULE_SCRIPT, scratch + "/plain"},
        {scratch + "/lib.so", MODULE_SHARED, scratch + "/lib.so"},
        {scratch + "/bare", MODULE_SHARED, scratch + "/bare.so"},
    };
    // `bare` does not exist under that name and is found with .so added, which is why the path is
    // checked too. The handle must stay null even for the shared kinds.
    for (auto const& c : cases) {
        KivString path;
        void* handle = nullptr;
        EXPECT_EQ(c.kind, get_module_type(KivString(c.name.c_str()), path, handle, nullptr)) << c.name;
        EXPECT_EQ(c.path, std::string(path.c_str())) << c.name;
        EXPECT_EQ(nullptr, handle);
    }
}

}  // namespace
