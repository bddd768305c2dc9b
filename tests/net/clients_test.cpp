// The FTP, POP3 and web-reader client classes, called at C++ level on an
// instance whose fields a collection holds, against pyftpdlib, a POP3 peer
// and http.server.
#include <sys/stat.h>

#include "arrays/collectionvalues.h"
#include "interpreter/interpreter.h"
#include "net/ftp_int.h"
#include "net/kivftp.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "peer.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"

namespace {

class ClientTest : public NetTest {
 protected:
  CollectionValue* self = nullptr;

  void SetUp() override {
    NetTest::SetUp();
    self = new CollectionValue();
    self->incRef();
    for (char const* name : {"host", "user", "password", "path"}) self->set_at(name, new StringValue(""));
    self->set_at("socket", new IntValue(0));
    self->set_at("connected", new LogicalValue(0, 1));
    self->set_at("showProgress", new LogicalValue(0, 1));
    self->set_at("progressStep", new IntValue(1024));
    objectStackOf(shell->interpreter)->push(self);
  }
  void TearDown() override {
    objectStackOf(shell->interpreter)->pop();
    self->release();
    RPMVAR_FTPPORT = 21;
    pop3Port = 110;
    NetTest::TearDown();
  }
  // Calls a handler with held arguments; the result as text ("<null>" for
  // none, "<void>" for the void value).
  std::string call(BuildFunction handler, std::vector<Value*> args = {}) {
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), shell->interpreter);
    std::string text = !r ? "<null>" : r == shell->interpreter->voidValue ? "<void>"
                                                                        : std::string(r->asString(nullptr, nullptr).c_str());
    if (r && r->type == 'c') text = "{" + text + "}";
    if (r && r != shell->interpreter->voidValue && !isSharedLogical(r) && r->refcount == 0) r->release();
    for (Value* a : args) a->release();
    return text;
  }
  static Value* s(std::string const& text) { return new StringValue(KivString(text.data(), int(text.size()))); }
  Value* variable(char const* name) { return shell->rootList->existObject(name, true)->getValue(shell->interpreter); }
};

class FtpClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    mkdir((scratch + "/pub").c_str(), 0700);
    std::ofstream(scratch + "/pub/a.txt") << "alpha\n";
    server.reset(new Peer("ftp", {scratch + "/pub"}));
    ASSERT_GT(server->port, 0);
    RPMVAR_FTPPORT = server->port;
  }
  std::unique_ptr<Peer> server;
};

TEST_F(FtpClientTest, UserSessionMovesFilesBothWays) {
  EXPECT_EQ(call(fFTP, {s("127.0.0.1"), s("u"), s("p")}), "<void>");
  EXPECT_EQ(call(fFTP_Connect), "yes") << output();
  EXPECT_EQ(call(fFTP_CurrentDir), "\"/\" is the current directory.");
  EXPECT_EQ(call(fFTP_MakeDir, {s("d")}), "yes");
  EXPECT_EQ(call(fFTP_Cd, {s("d")}), "yes");
  EXPECT_EQ(call(fFTP_Cd, {s("nowhere")}), "no");
  std::ofstream("up.txt") << "uploaded";
  EXPECT_EQ(call(fFTP_PutFile, {s("up.txt")}), "yes") << output();
  EXPECT_EQ(readFile(scratch + "/pub/d/up.txt"), "uploaded");
  std::ofstream("empty.txt");
  EXPECT_EQ(call(fFTP_PutFile, {s("empty.txt"), s("e.txt")}), "yes") << output();
  EXPECT_EQ(access((scratch + "/pub/d/e.txt").c_str(), F_OK), 0);
  EXPECT_EQ(call(fFTP_GetFile, {s("up.txt")}), "uploaded");
  EXPECT_NE(call(fFTP_List).find("up.txt"), std::string::npos);
  EXPECT_EQ(call(fFTP_GetFileAndSave, {s("up.txt"), s("copy.txt")}), "yes");
  EXPECT_EQ(readFile(scratch + "/copy.txt"), "uploaded");
  EXPECT_EQ(call(fFTP_GetFileAndSave, {s("missing.txt")}), "no");
  EXPECT_NE(access("missing.txt", F_OK), 0) << "no local file after 550";
  EXPECT_EQ(call(fFtpServer_Write, {s("text value"), s("w.txt")}), "<void>");
  EXPECT_EQ(readFile(scratch + "/pub/d/w.txt"), "text value");
  Value* number = new IntValue(7);
  EXPECT_EQ(call(fFtpServer_Write, {number, s("p.bin"), new IntValue(1)}), "<void>");
  EXPECT_EQ(readFile(scratch + "/pub/d/p.bin").size(), size_t(IntValue(7).get_packet_size()));
  // A value holding a part without a packet form uploads nothing.
  run("nested = {1, {2, XmlDocument()}}");
  output();
  EXPECT_EQ(call(fFtpServer_Write, {variable("nested"), s("n.bin"), new IntValue(1)}), "<null>");
  std::string said = output();
  EXPECT_NE(said.find("can not upload XmlDocument"), std::string::npos) << said;
  EXPECT_NE(said.find("[2][2]': it has no binary form"), std::string::npos) << said;
  EXPECT_NE(access((scratch + "/pub/d/n.bin").c_str(), F_OK), 0);
  EXPECT_EQ(call(fFTP_DeleteFile, {s("up.txt")}), "yes");
  EXPECT_EQ(call(fFTP_DeleteFile, {s("up.txt")}), "no");
  output();
  EXPECT_EQ(call(fFTP_Cd, {s("..")}), "yes");
  EXPECT_EQ(call(fFTP_Remove, {s("d")}), "no") << "not empty";
  EXPECT_EQ(call(fFTP_PutBlob, {s("x")}), "no");
  EXPECT_EQ(call(fFTP_Disconnect), "yes");
  EXPECT_EQ(call(fFTP_Cd, {s("d")}), "<null>");
  EXPECT_NE(output().find("Not connected to the server"), std::string::npos);
}

TEST_F(FtpClientTest, ReadWithFilterAndProgress) {
  run("filter = function(t) \"[\" + t + \"]\"");
  self->set_at("readFilterFunction", variable("filter"));
  call(fFTP, {s("127.0.0.1"), s("anonymous"), s(""), s("/")});
  EXPECT_EQ(call(fFTP_Connect), "yes") << output();
  EXPECT_EQ(call(fFtpServer_Read, {s("a.txt")}), "[alpha\n]");
  self->set_at("showProgress", new LogicalValue(1, 1));
  self->set_at("progressStep", new IntValue(2));
  output();
  EXPECT_EQ(call(fFTP_GetFile, {s("a.txt")}), "alpha\n");
  EXPECT_EQ(output(), "RETR a.txt 6  received\n");
  EXPECT_EQ(call(fFTP_PutFile, {s("nothing-here.txt")}), "no");
  EXPECT_NE(output().find("Cannot read local file"), std::string::npos);
  std::ofstream("up.txt") << "x";
  EXPECT_EQ(call(fFTP_PutFile, {s("up.txt")}), "no") << "anonymous may not write";
  output();
  f_FTP(1, reinterpret_cast<Value**>(&self), shell->interpreter);
}

TEST_F(FtpClientTest, RefusedLogins) {
  struct Case {
    char const* user;
    char const* password;
    char const* message;
  } cases[] = {{"u", "wrong", "Invalid user name or password"},
               {"u\r\nDELE a.txt", "p", "line break in mail header or command"},
               {"u", "p\n", "line break in mail header or command"}};
  for (Case const& c : cases) {
    call(fFTP, {s("127.0.0.1"), s(c.user), s(c.password)});
    EXPECT_EQ(call(fFTP_Connect), "<null>") << c.user;
    EXPECT_NE(output().find(c.message), std::string::npos) << c.user;
  }
  EXPECT_EQ(readFile(scratch + "/pub/a.txt"), "alpha\n");
  RPMVAR_FTPPORT = 1;
  call(fFTP, {s("127.0.0.1"), s("u"), s("p")});
  EXPECT_EQ(call(fFTP_Connect), "<null>");
  EXPECT_NE(output().find("Cannot connect to the server"), std::string::npos);
}

class PopClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    setenv("POP3_LOG", (scratch + "/pop.log").c_str(), 1);
    server.reset(new Peer("pop3", {}));
    ASSERT_GT(server->port, 0);
    pop3Port = server->port;
  }
  std::unique_ptr<Peer> server;
};

TEST_F(PopClientTest, ListFetchAndDelete) {
  EXPECT_EQ(call(fPOP, {s("127.0.0.1"), s("u"), s("p")}), "<void>");
  EXPECT_EQ(call(fPOP_Connect), "yes") << output();
  EXPECT_EQ(call(fPOP_List), "{{ { Id=1,Info=28 },{ Id=2,Info=33 } }}");
  EXPECT_EQ(call(fPOP_GetMsg, {s("2"), new IntValue(1)}), "Subject: two\r\n\r\n.dot line\r\nend");
  EXPECT_EQ(readFile(scratch + "/pop.log"), "") << "kept on the server";
  EXPECT_EQ(call(fPOP_GetMsg, {s("1")}), "Subject: one\r\n\r\nfirst body");
  EXPECT_EQ(readFile(scratch + "/pop.log"), "DELE 1\n");
  EXPECT_EQ(call(fPOP_GetMsg, {s("3")}), "<null>");
  EXPECT_NE(output().find("Invalid message Id"), std::string::npos);
  EXPECT_EQ(call(fPOP_GetMsg, {s("2\r\nDELE 1")}), "<null>");
  EXPECT_NE(output().find("line break in mail header or command"), std::string::npos);
  EXPECT_EQ(call(fPOP_Delete, {s("2")}), "<void>");
  EXPECT_EQ(readFile(scratch + "/pop.log"), "DELE 1\nDELE 2\n");
  EXPECT_EQ(call(fPOP_Delete, {new IntValue(2)}), "<null>");
  EXPECT_NE(output().find("Invalid params for POP.Delete()"), std::string::npos);
  EXPECT_EQ(call(fPOP_Disconnect), "yes");
  EXPECT_EQ(call(fPOP_List), "<null>");
  EXPECT_NE(output().find("Not connected to the server"), std::string::npos);
}

TEST_F(PopClientTest, RefusedLogin) {
  EXPECT_EQ(call(fPOP, {s("127.0.0.1"), s("u")}), "<null>");
  EXPECT_NE(output().find("wrong arguments in POP()"), std::string::npos);
  call(fPOP, {s("127.0.0.1"), s("u"), s("bad")});
  EXPECT_EQ(call(fPOP_Connect), "<null>");
  EXPECT_NE(output().find("Invalid user name or password"), std::string::npos);
}

TEST(PopTexts, ListingAndMessageEnd) {
  auto lines = popListing("1 120\r\n22  x y\r\n" + std::string(150, 'z') + " i\r\n.\r\n9 9\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].first, "22");
  EXPECT_EQ(lines[1].second, "x y");
  EXPECT_EQ(lines[2].first.size(), size_t(POP3_LIST_FIELD));
  std::string text;
  EXPECT_FALSE(popMessageText("Subject: a\r\n\r\nbody\r\n", text));
  EXPECT_TRUE(popMessageText("a\r\n..b\r\n.\r\n", text));
  EXPECT_EQ(text, "a\r\n.b");
  EXPECT_TRUE(popMessageText(".\r\n", text));
  EXPECT_EQ(text, "");
}

TEST_F(ClientTest, WebReader) {
  mkdir((scratch + "/www").c_str(), 0700);
  std::ofstream(scratch + "/www/f.txt") << "page";
  Peer web("http", {scratch + "/www"});
  EXPECT_EQ(call(fHttpServer, {s("127.0.0.1:" + std::to_string(web.port))}), "<void>");
  EXPECT_EQ(call(fHttpServer_Read, {s("f.txt")}), "page");
  run("query = function(base, name) base + name + \".txt\"\nfilter = function(t) \"<\" + t + \">\"\n"
      "bad = function(base, name) 3");
  self->set_at("queryFunction", variable("query"));
  self->set_at("readFilterFunction", variable("filter"));
  EXPECT_EQ(call(fHttpServer_Read, {s("f")}), "<page>");
  self->set_at("queryFunction", variable("bad"));
  EXPECT_EQ(call(fHttpServer_Read, {s("f")}), "<null>");
  EXPECT_NE(output().find("Query function should return string"), std::string::npos);
}

TEST_F(ClientTest, MailStubSendsNothing) {
  EXPECT_EQ(call(fSendMailNew, {s("127.0.0.1"), new CollectionValue(), s("b"), new CollectionValue()}), "<void>");
  EXPECT_EQ(call(fSendMailNew, {s("127.0.0.1"), s("h"), s("b"), new CollectionValue()}), "<null>");
}

}  // namespace
