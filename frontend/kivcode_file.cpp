// Compiled-code files: recognising, reading and writing them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/kivio.h"
#include "frontend/kivcode.h"

// Recognises compiled code by a six-byte head, five fixed characters and a version character, and
// loads it into memory. Reading by path checks the head, opens the file again and hands the
// descriptor to the next overload, which reads from the current offset to the end and passes the
// bytes on as an image. A refusal here prints a message and returns 0.
char const KIV_CODE_PREFIX[] = "QVX100";

KivString makeKivCodeMagic() {
    KivString magic(KIV_CODE_PREFIX);
    // Index 5 is the last '0' of "QVX100"; the "QVX10" before it is what isQVXFile compares.
    magic.data()[5] = KIV_CODE_VERSION;
    return magic;
}

bool isQVXFile(int fd, char& version) {
    char head[6];
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    ssize_t got = ::read(fd, head, sizeof head);
    // Rewinds even after a short read, so the caller can read the image from its head. `version`
    // is set only on success.
    lseek(fd, 0, SEEK_SET);
    if (got != static_cast<ssize_t>(sizeof head)) return false;
    if (std::memcmp(head, KIV_CODE_PREFIX, 5) != 0) return false;
    version = head[5];
    return true;
}

bool isQVXFile(char const* path, char& version) {
    struct stat st;
    // Checked before open, since opening a FIFO for reading would block until a writer came.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    bool is = isQVXFile(fd, version);
    close(fd);
    return is;
}

// ------------------------------------------------------------ reading a file

namespace {

// Compiled code larger than this is refused unread.
const int64_t MAX_CODE_FILE = 256 * 1024 * 1024;

bool versionOk(char version) {
    if (version == KIV_CODE_VERSION) return true;
    kiv_wrer("can not read kiv code version '%c' (need recompilation)\n", version);
    return false;
}

}  // namespace

int KivCode::read(char const* path, FolderValue* folder, StringArray* names, bool append) {
    char version = 0;
    if (!isQVXFile(path, version)) {
        kiv_wrer("file '%s' is not Kiv Compiled Code file\n", path);
        return 0;
    }
    if (!versionOk(version)) return 0;
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        kiv_wrer("can not open file '%s' for reading\n", path);
        return 0;
    }
    int r = read(fd, version, folder, names, append);
    close(fd);
    return r;
}

int KivCode::read(int fd, char version, FolderValue* folder, StringArray* names, bool append) {
    if (!versionOk(version)) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        kiv_wrer("error reading code\n");
        return 0;
    }
    off_t at = lseek(fd, 0, SEEK_CUR);
    // The limit applies to what is left after the offset, and keeps the later cast to int in
    // range.
    if (at < 0 || st.st_size - at > MAX_CODE_FILE) {
        kiv_wrer("error reading code\n");
        return 0;
    }
    size_t size = static_cast<size_t>(st.st_size - at);
    char* image = new char[size ? size : 1];
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, image + got, size - got);
        // End of file or an error stops the loop; only the `got` bytes are passed on.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    int r = read(image, static_cast<int>(got), version, folder, names, append);
    delete[] image;
    return r;
}
