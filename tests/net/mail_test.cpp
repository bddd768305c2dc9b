// SendMail against a real SMTP server (aiosmtpd) that records envelope and
// data, and against peers that answer wrongly.
#include "net/mail_int.h"
#include "objects/kivobjects.h"
#include "peer.h"

namespace {

class MailTest : public NetTest {
 protected:
  void TearDown() override {
    smtpPort = 25;
    NetTest::TearDown();
  }
  // Points SendMail at a recording server; its folder is the scratch one.
  void smtp(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {scratch};
    args.insert(args.end(), extra.begin(), extra.end());
    server.reset(new Peer("smtp", args));
    ASSERT_GT(server->port, 0);
    smtpPort = server->port;
  }
  // The n-th message the server recorded: sender, recipients, data.
  std::string mail(int n = 1) { return readFile(scratch + "/" + std::to_string(n) + ".mail"); }

  std::unique_ptr<Peer> server;
};

// The bytes of the base64 text between `from` and the next boundary.
std::string decoded(std::string const& data, std::string const& from) {
  size_t start = data.find(from);
  if (start == std::string::npos) return "<none>";
  start += from.size();
  size_t end = data.find("\r\n--", start);
  KivString out;
  Base64ToStr(KivString(data.substr(start, end - start).c_str()), out);
  return std::string(out.c_str(), size_t(out.length()));
}

TEST_F(MailTest, SimpleFormsReachTheServer) {
  smtp();
  EXPECT_EQ(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"you@there.org\", \"Hello\", \"one\\r\\n.\\r\\ntwo\")"),
            "");
  EXPECT_EQ(mail(1), "me@here.org\nyou@there.org\nSubject: Hello\r\n\r\none\r\n.\r\ntwo\r\n");
  EXPECT_EQ(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"you@there.org\", \"Lines\", {\"a\", \".\", \"..b\"})"),
            "");
  EXPECT_EQ(mail(2), "me@here.org\nyou@there.org\nSubject: Lines\r\n\r\na\r\n.\r\n..b\r\n");
}

TEST_F(MailTest, AttachmentsDecodeBack) {
  smtp();
  std::string bytes(3000, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  std::ofstream(scratch + "/data.bin", std::ios::binary) << bytes;
  EXPECT_EQ(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"you@there.org\", \"F\", \"data.bin\", attach, file)"),
            "");
  std::string data = mail(1);
  EXPECT_NE(data.find("Content-Type: multipart/mixed; boundary=\"dfmgherei34t934yt\""), std::string::npos);
  EXPECT_EQ(decoded(data, "name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"), bytes);
  EXPECT_EQ(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"you@there.org\", \"B\", \"just text\", attach, buffer)"),
            "");
  EXPECT_EQ(decoded(mail(2), "name=\"attached\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"), "just text");
  EXPECT_NE(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"y@t.org\", \"F\", \"missing.bin\", attach, file)")
                .find("Cannot open file to send"),
            std::string::npos);
}

TEST_F(MailTest, CollectionFormChangesTheHeaderAndStoresTheMessage) {
  smtp();
  std::ofstream(scratch + "/note.txt") << "file text";
  std::string out = run(
      "h = {From=\"me@here.org\", To=\"you@there.org\", Subject=\"S\"}\n"
      "h[\"Content-Type\"] = \"x/y\"\n"
      "a = {}\n"
      "a[\"a.txt\"] = \"hello\"\n"
      "a[\"*m\"] = \"Subject: inner\\r\\n\\r\\nin\"\n"
      "a[\"\"] = \"" + scratch + "/note.txt\"\n"
      "SendMail(\"127.0.0.1\", h, \"body .\", a)\n"
      "print h\n");
  EXPECT_NE(out.find("Content-Type=\"multipart/mixed; "), std::string::npos) << out;
  EXPECT_NE(out.find("X-Mailer=\"Dalvern Kiv SendMail\"}"), std::string::npos) << out;
  EXPECT_LT(out.find("Subject=\"S\",Content-Type"), out.find("X-Mailer")) << "replaced in place";
  std::string data = mail(1);
  EXPECT_EQ(data.substr(0, 26), "me@here.org\nyou@there.org\n");
  KivObjectValue* stored = shell->rootList->existObject("s_out", true);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ("me@here.org\nyou@there.org\n" + std::string(stored->getValue(nullptr)->asString(nullptr, nullptr).c_str()),
            data);
  EXPECT_EQ(decoded(data, "filename=\"a.txt\"\r\n\r\n"), "hello");
  EXPECT_EQ(decoded(data, "filename=\"note.txt\"\r\n\r\n"), "file text");
  EXPECT_NE(data.find("message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n\r\nSubject: inner"), std::string::npos);
  EXPECT_NE(data.find("This is a multipart message\r\n-------PART-"), std::string::npos);
}

TEST_F(MailTest, PlainCollectionForm) {
  smtp();
  EXPECT_EQ(run("h = {From=\"me@here.org\", To=\"you@there.org\"}\n"
                "SendMail(\"127.0.0.1\", \"user\", \"pwd\", h, \"text\", {})\n"),
            "");
  EXPECT_EQ(mail(1),
            "me@here.org\nyou@there.org\nFrom: me@here.org\r\nTo: you@there.org\r\nContent-Type: text/plain\r\n"
            "X-Mailer: Dalvern Kiv SendMail\r\nMIME-Version: 1.0\r\n\r\ntext\r\n");
}

TEST_F(MailTest, RefusalsBeforeAnyConnection) {
  smtp();
  struct Case {
    char const* call;
    char const* message;
  } cases[] = {
      {"SendMail(\"127.0.0.1\", \"nobody\", \"y@t.org\", \"s\", \"b\")", "From address is invalid"},
      {"SendMail(\"127.0.0.1\", \"m@h.org\", \"y@t.org\", \"s\\r\\nBcc: x@y.org\", \"b\")",
       "line break in mail header or command"},
      {"SendMail(\"127.0.0.1\", \"m@h.org\", \"y@t.org\\n\", \"s\", \"b\")", "line break in mail header or command"},
      {"SendMail(\"127.0.0.1\", {From=\"m@h.org\", To=\"y@t.org\", X=\"a\\nb\"}, \"b\", {})",
       "line break in mail header or command"},
      {"a = {}\na[\"a\\r\"] = \"x\"\nSendMail(\"127.0.0.1\", {From=\"m@h.org\", To=\"y@t.org\"}, \"b\", a)",
       "line break in mail header or command"},
      {"SendMail(\"127.0.0.1\", {From=\"m@h.org\", To=\"y@t.org\", N=1}, \"b\", {})", "Invalid header structure"},
      {"SendMail(\"127.0.0.1\", {To=\"y@t.org\"}, \"b\", {})", "FROM required in header"},
      {"SendMail(\"127.0.0.1\", {From=\"m@h.org\"}, \"b\", {})", "TO required in header"},
      {"SendMail(\"127.0.0.1\", {From=\"mh.org\", To=\"y@t.org\"}, \"b\", {})", "FROM is invalid"},
      {"SendMail(\"127.0.0.1\", {From=\"m@h.org\", To=\"y@t.org\"}, \"b\", {a=2})", "Invalid attachments structure"},
  };
  for (Case const& c : cases) EXPECT_NE(run(c.call).find(c.message), std::string::npos) << c.call;
  EXPECT_EQ(mail(1), "") << "nothing was sent";
}

TEST_F(MailTest, RejectedRecipientIsAnError) {
  smtp({"reject"});
  EXPECT_NE(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"you@there.org\", \"s\", \"b\")")
                .find("Error while communicating"),
            std::string::npos);
  EXPECT_EQ(mail(1), "");
}

TEST_F(MailTest, RepliesAreReadWholeAndInOrder) {
  // A multi-line greeting, then a server that refuses the end of data.
  Peer peer("lines", {scratch + "/said",
                      "220-first\\r\\n220-second\\r\\n220 ready\\r\\n", "250-hi\\r\\n250 there\\r\\n", "250 ok\\r\\n",
                      "250 ok\\r\\n", "354 go\\r\\n", "-", "-", "-", "-", "-", "-", "-", "554 no\\r\\n"});
  smtpPort = peer.port;
  EXPECT_NE(run("SendMail(\"127.0.0.1\", {From=\"m@h.org\", To=\"y@t.org\"}, \"b\", {})")
                .find("Error while communicating end of data"),
            std::string::npos);
  std::string said = readFile(scratch + "/said");
  EXPECT_EQ(said.substr(0, 58), "HELO h.org\r\nMAIL FROM:<m@h.org>\r\nRCPT TO:<y@t.org>\r\nDATA\r\n");
}

TEST_F(MailTest, NoServer) {
  smtpPort = 1;
  EXPECT_NE(run("SendMail(\"127.0.0.1\", \"me@here.org\", \"you@there.org\", \"s\", \"b\")")
                .find("Cannot connect to the server"),
            std::string::npos);
}

}  // namespace
