// http:// retrieval against a recording peer and http.server; ftp://
// retrieval against pyftpdlib.
#include <sys/stat.h>

#include "net/ftp_int.h"
#include "net/http_int.h"
#include "peer.h"

namespace {

class HttpTest : public NetTest {};

std::string fetch(std::string const& url, bool& ok) {
  KivString reply;
  ok = httpGetUrl(KivString(url.c_str()), reply);
  return std::string(reply.c_str(), size_t(reply.length()));
}

TEST_F(HttpTest, BareRequestAndReplyKeptAsReceived) {
  struct Case {
    char const* path;
    char const* request;
  } cases[] = {{"/f", "GET /f \r\n\r\n"}, {"", "GET / \r\n\r\n"}, {"/a/b?x=1", "GET /a/b?x=1 \r\n\r\n"}};
  for (Case const& c : cases) {
    Peer peer("record", {scratch + "/request", "HTTP/1.0 200 OK\\r\\nX: y\\r\\n\\r\\nbody"});
    bool ok = false;
    std::string url = "http://me:secret@127.0.0.1:" + std::to_string(peer.port) + c.path;
    EXPECT_EQ(fetch(url, ok), "HTTP/1.0 200 OK\r\nX: y\r\n\r\nbody");
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(scratch + "/request"), c.request);
  }
  EXPECT_EQ(output(), "");
}

// Silence for a whole time-out with nothing received is no reply at all.
TEST_F(HttpTest, SilentPeerFailsAfterTheTimeout) {
  run("misc.tcp_transfer_timeout = 1");
  Peer peer("record", {scratch + "/request", "-"});
  bool ok = true;
  time_t start = time(nullptr);
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(peer.port) + "/slow", ok), "");
  EXPECT_FALSE(ok);
  EXPECT_NE(output().find("no reply from the server"), std::string::npos);
  EXPECT_LE(time(nullptr) - start, 3);
}

TEST_F(HttpTest, FileThroughHttpServer) {
  mkdir((scratch + "/www").c_str(), 0700);
  std::ofstream(scratch + "/www/f.txt") << "1 2 3\nfour\n";
  std::ofstream(scratch + "/www/empty.txt");
  Peer peer("http", {scratch + "/www"});
  std::string base = "http://127.0.0.1:" + std::to_string(peer.port);
  EXPECT_TRUE(httpGetFile(KivString((base + "/f.txt").c_str()), "got.txt"));
  EXPECT_EQ(readFile(scratch + "/got.txt"), "1 2 3\nfour\n");
  EXPECT_NE(output().find("'11' bytes loaded from '" + base + "/f.txt'"), std::string::npos);
  std::ofstream(scratch + "/got.txt") << "old and much longer";
  EXPECT_TRUE(httpGetFile(KivString((base + "/f.txt").c_str()), "got.txt"));
  EXPECT_EQ(readFile(scratch + "/got.txt"), "1 2 3\nfour\n") << "truncated";
  struct stat st;
  ASSERT_EQ(stat((scratch + "/got.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A reply without a status line gives no sign of an empty page: no bytes
  // at all are no reply, and the local file stays as it was.
  EXPECT_FALSE(httpGetFile(KivString((base + "/empty.txt").c_str()), "got.txt"));
  EXPECT_NE(output().find("no reply from the server"), std::string::npos);
  EXPECT_EQ(readFile(scratch + "/got.txt"), "1 2 3\nfour\n");
}

// A reply whose status line tells of a failure or a redirect is no file:
// nothing is written and the call fails; every success, and a reply with
// no status line, is kept.
TEST_F(HttpTest, FileRefusedOnFailureStatus) {
  struct Case {
    char const* reply;
    bool ok;
  } cases[] = {{"HTTP/1.0 404 Not Found\\r\\n\\r\\nno such page", false},
               {"HTTP/1.1 500 Oops\\r\\n\\r\\n", false},
               {"HTTP/1.0 200 OK\\r\\n\\r\\nbody", true},
               {"HTTP/1.0 201 Created\\r\\n\\r\\nmade", true},
               {"HTTP/1.1 204 No Content\\r\\n\\r\\n", true},
               {"HTTP/1.0 301 Moved\\r\\nLocation: /q\\r\\n\\r\\n", false},
               {"plain body", true}};
  for (Case const& c : cases) {
    unlink((scratch + "/got.txt").c_str());
    Peer peer("record", {scratch + "/request", c.reply});
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/p";
    EXPECT_EQ(httpGetFile(KivString(url.c_str()), "got.txt"), c.ok) << c.reply;
    EXPECT_EQ(access((scratch + "/got.txt").c_str(), F_OK) == 0, c.ok) << c.reply;
  }
  EXPECT_NE(output().find("server answered status 404 for 'http://127.0.0.1:"), std::string::npos);
}

TEST_F(HttpTest, Failures) {
  struct Case {
    char const* url;
    char const* message;
  } cases[] = {
      {"http://127.0.0.1:1/x", "cannot connect to server '127.0.0.1'"},
      {"http://no-such-host.invalid/x", "cannot get ip for host 'no-such-host.invalid'"},
      {"http://127.0.0.1:1/a b", "invalid URL 'http://127.0.0.1:1/a b'"},
      {"http://127.0.0.1:1/a\r\nHost: x", "invalid URL"},
  };
  for (Case const& c : cases) {
    bool ok = true;
    fetch(c.url, ok);
    EXPECT_FALSE(ok) << c.url;
    EXPECT_NE(output().find(c.message), std::string::npos) << c.url;
  }
  EXPECT_FALSE(httpGetFile("http://127.0.0.1:1/x", "never.txt"));
  EXPECT_NE(access("never.txt", F_OK), 0);
}

// The status line and the header as they come, in pieces of every size:
// what the header announces is found wherever the pieces split it, and
// the bytes looked at stay within twice the header's size, however long
// its lines are and wherever its colons stand.
TEST(HttpHeader, ReadInTimeLinearInItsSize) {
  const size_t big = 1 << 20;
  std::string colonless, colonLate, longLine;
  for (size_t i = 0; colonless.size() < big; ++i) colonless += "x\r\n";
  for (size_t i = 0; colonLate.size() < big; ++i) colonLate += "X-A\r\n";
  longLine = "X-Pad: " + std::string(big, 'p') + "\r\n";
  struct Case {
    std::string header;  // up to the empty line, which the body follows
    int64_t announced;
    bool chunked;
  };
  Case const cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", 5, false},
      {"HTTP/1.0 200 OK\n\n", -1, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", -1, true},
      {"HTTP/1.0 200 OK\r\ncontent-length: 7\r\nContent-Length: 8\r\n\r\n", -1, false},
      {"HTTP/1.0 200 OK\r\n" + colonless + "Content-Length: 5\r\n\r\n", 5, false},
      {"HTTP/1.0 200 OK\r\n" + colonLate + "Content-Length: 3\r\n\r\n", 3, false},
      {"HTTP/1.0 200 OK\r\n" + longLine + "Content-Length: 4\r\n\r\n", 4, false},
      {"HTTP/1.0 200 " + std::string(big, 'O') + "\r\n\r\n", -1, false},
  };
  for (Case const& c : cases) {
    for (size_t piece : {size_t(1), size_t(7), size_t(RECEIVE_CHUNK)}) {
      if (piece == 1 && c.header.size() > 4096) continue;  // the small ones cover every split
      std::string reply = c.header + "bodyEXTRA";
      HttpReply r;
      for (size_t at = 0; at < reply.size() && r.announced == -2; at += piece) {
        r.bytes.append(reply, at, piece);
        scanHttpHeader(r);
      }
      std::string shown = c.header.substr(0, 40) + " in pieces of " + std::to_string(piece);
      EXPECT_EQ(r.announced, c.announced) << shown;
      EXPECT_EQ(r.chunked, c.chunked) << shown;
      EXPECT_EQ(r.bodyStart, c.header.size()) << shown;
      EXPECT_LE(r.scanned, 2 * c.header.size()) << shown;
    }
  }
  // Incomplete, without a status line, and a status line without a status.
  struct Partial {
    std::string bytes;
    int64_t announced;
  } const partial[] = {
      {"HTT", -2}, {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", -2}, {"GET it", -1}, {"<html>", -1},
      {"HTTP/1.1 20x OK\r\n", -3}, {"HTTP/1.1\r\n\r\n", -3},
  };
  for (Partial const& p : partial) {
    HttpReply r;
    r.bytes = p.bytes;
    scanHttpHeader(r);
    EXPECT_EQ(r.announced, p.announced) << p.bytes;
  }
}

class FtpUrlTest : public NetTest {
 protected:
  void TearDown() override {
    RPMVAR_FTPPORT = 21;
    NetTest::TearDown();
  }
  void serve(std::vector<std::string> extra = {}) {
    mkdir((scratch + "/pub").c_str(), 0700);
    std::ofstream(scratch + "/pub/a.txt") << "alpha\nbeta\n";
    std::vector<std::string> args = {scratch + "/pub"};
    args.insert(args.end(), extra.begin(), extra.end());
    server.reset(new Peer("ftp", args));
    ASSERT_GT(server->port, 0);
    RPMVAR_FTPPORT = server->port;
  }
  std::unique_ptr<Peer> server;
};

TEST_F(FtpUrlTest, AnonymousAndUserLogins) {
  serve();
  for (char const* url : {"ftp://127.0.0.1/a.txt", "ftp://u:p@127.0.0.1/a.txt"}) {
    std::ofstream("local.txt") << "much longer old contents";
    EXPECT_EQ(urlGetFile(url, "local.txt"), 1) << url << output();
    EXPECT_EQ(readFile(scratch + "/local.txt"), "alpha\nbeta\n") << url;
  }
}

TEST_F(FtpUrlTest, RefusalsLeaveNoLocalFile) {
  serve();
  struct Case {
    char const* url;
    char const* message;
  } cases[] = {
      {"ftp://127.0.0.1/missing.txt", "file not found on server [ftp://127.0.0.1/missing.txt]"},
      {"ftp://u:wrong@127.0.0.1/a.txt", "FTP: Couldn't log in"},
      {"ftp://u@127.0.0.1/a.txt", "FTP: Couldn't log in"},  // no terminal: an empty password
      {"http://127.0.0.1/a.txt", "only FTP URL's are supported"},
      {"ftp://127.0.0.1/a.txt\r\nDELE a.txt", "invalid URL 'ftp://127.0.0.1/a.txt\r\nDELE a.txt'"},
      {"ftp://999.1.1.1/a.txt", "unable to lookup FTP server host address"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(urlGetFile(c.url, "local.txt"), 0) << c.url;
    EXPECT_NE(output().find(c.message), std::string::npos) << c.url;
    EXPECT_NE(access("local.txt", F_OK), 0) << c.url;
  }
  EXPECT_EQ(readFile(scratch + "/pub/a.txt"), "alpha\nbeta\n");
}

// A file of more than 256 MiB is refused as an http:// reply is, whether
// SIZE tells of it before the transfer or the transfer runs past the
// bound; no local file stays.
TEST_F(FtpUrlTest, FileOverTheBoundIsRefused) {
  for (char const* sizes : {"", "nosize"}) {
    serve({sizes});
    std::ofstream(scratch + "/pub/big.bin");
    ASSERT_EQ(truncate((scratch + "/pub/big.bin").c_str(), off_t(300) << 20), 0);  // sparse
    EXPECT_EQ(urlGetFile("ftp://127.0.0.1/big.bin", "local.bin"), 0) << sizes;
    EXPECT_NE(output().find("file too long: more than 268435456 bytes [ftp://127.0.0.1/big.bin]"), std::string::npos)
        << sizes;
    EXPECT_NE(access("local.bin", F_OK), 0) << sizes;
  }
}

TEST_F(FtpUrlTest, MultiLineGreeting) {
  serve({std::string(80, 'w') + "\\nsecond line of the greeting"});
  EXPECT_EQ(urlGetFile("ftp://127.0.0.1/a.txt", "local.txt"), 1) << output();
  EXPECT_EQ(readFile(scratch + "/local.txt"), "alpha\nbeta\n");
}

TEST(FtpReplies, CodesAndPassiveReplies) {
  EXPECT_EQ(ftpCodeResult(220), 0);
  EXPECT_EQ(ftpCodeResult(550), FTPERR_FILE_NOT_FOUND);
  EXPECT_EQ(ftpCodeResult(530), -530);
  EXPECT_EQ(ftpCodeResult(0), FTPERR_BAD_SERVER_RESPONSE);
  EXPECT_STREQ(ftpStrerror(-530), "FTP: Couldn't log in");
  EXPECT_STREQ(ftpStrerror(-42), "FTP unknown or unexpected error");
  EXPECT_EQ(ftpPasvPort("227 Entering Passive Mode (127,0,0,1,4,1)"), 1025);
  EXPECT_EQ(ftpPasvPort("227 (1,2,3,4,5)"), -1);
  EXPECT_EQ(ftpPasvPort("227 (1,2,3,4,5,6"), -1);
  EXPECT_EQ(ftpPasvPort("227 (1,2,3,4,256,6)"), -1);
  int code = 0;
  std::string last;
  EXPECT_EQ(numberedReplyEnd("220-a\r\nb\r\n220 c\r\nnext", code, &last), 17);
  EXPECT_EQ(code, 220);
  EXPECT_EQ(last, "220 c");
  EXPECT_EQ(numberedReplyEnd("220-a\r\n220-b\r\n", code, nullptr), 0);
  EXPECT_EQ(numberedReplyEnd(std::string(5000, 'x'), code, nullptr), -1);
}

}  // namespace
