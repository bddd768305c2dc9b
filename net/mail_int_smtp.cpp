// SendMail: the message is composed in memory and sent through one SMTP
// dialogue whose every reply is read whole and checked.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "net/http_int.h"
#include "net/mail_int.h"
#include "net/tcp_comm.h"
#include "objects/argaccess.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "arrays/stringvalues.h"

int smtpPort = 25;

namespace {

char const SIMPLE_BOUNDARY[] = "dfmgherei34t934yt";
// Word ids of the keyword list "attach file buffer".
const int W_BUFFER_WORD = 441;

std::string str(KivString const& s) { return std::string(s.c_str(), size_t(s.length())); }

// The text after the first '@' of an address.
std::string domainOf(std::string const& address) { return address.substr(address.find('@') + 1); }

// Whole contents of a file; false when it cannot be opened or read.
bool readWholeFile(char const* path, std::string& out) {
  int fd = *path ? open(path, O_RDONLY) : -1;
  if (fd < 0) return false;
  out.clear();
  char chunk[8192];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, size_t(got));
  close(fd);
  return got == 0;
}

std::string base64(std::string const& bytes) {
  KivString out;
  ConvertToBase64(bytes.data(), int(bytes.size()), out);
  return str(out);
}

// The body as sent: every line ends in CR LF (a lone CR or LF is one), and
// a line that begins with '.' gets one more, which the receiver removes; no
// line of the message can end the DATA phase early.
std::string dotStuffed(std::string const& body) {
  std::string out;
  out.reserve(body.size() + 16);
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

// Sends the body; false after the message of the failure (none for an
// interrupt, as throughout the dialogue).
bool sendBody(int fd, std::string const& body, int seconds) {
  char const* data = body.data();
  size_t left = body.size();
  while (left > 0) {
    int ready = waitSeconds(fd, seconds, true);
    if (ready < 0) return netError("Error in socket (check for write)\n"), false;
    if (ready == 0) return netError("Error in socket - write\n"), false;
    ssize_t sent = send(fd, data, left, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return netError("Error while communicating\n"), false;
    }
    data += sent;
    left -= size_t(sent);
  }
  return true;
}

struct Mail {
  std::string from, to, header, body;
  bool extended = false;  // the collection forms: their own end-of-data message
};

// Sends a command and expects a reply with `code`.
bool command(int fd, ReplyReader& replies, std::string const& line, int code, int seconds) {
  return sendAll(fd, line, seconds) && replies.readCodeReply(seconds) == code;
}

// Runs the SMTP dialogue; true when the server confirmed QUIT.
bool smtpSend(Mail const& mail, KivString const& server, Interpreter* in) {
  int seconds = mailTransferTimeout(in);
  std::string ip = resolveHostIp(server.c_str());
  int fd = ip.empty() ? -1 : connectWithin(ip, smtpPort, seconds);
  if (fd < 0) return netError("Cannot connect to the server\n"), false;
  ReplyReader replies(fd);
  bool ok = false;
  if (replies.readCodeReply(seconds) != 220 ||
      !command(fd, replies, "HELO " + domainOf(mail.from) + "\r\n", 250, seconds) ||
      !command(fd, replies, "MAIL FROM:<" + mail.from + ">\r\n", 250, seconds) ||
      !command(fd, replies, "RCPT TO:<" + mail.to + ">\r\n", 250, seconds) ||
      !command(fd, replies, "DATA\r\n", 354, seconds))
    netError("Error while communicating\n");
  else if (!sendAll(fd, mail.header, seconds))
    netError("can not send mail headers\n");
  else if (!sendBody(fd, dotStuffed(mail.body), seconds))
    ;
  else if (!command(fd, replies, ".\r\n", 250, seconds))
    netError(mail.extended ? "Error while communicating end of data\n" : "Error while communicating\n");
  else if (!command(fd, replies, "QUIT\r\n", 221, seconds))
    netError("Error while communicating after QUIT\n");
  else
    ok = true;
  shutdown(fd, SHUT_RD);
  close(fd);
  return ok;
}

// The part header of an attachment named `name`.
std::string attachmentHeader(std::string const& name) {
  return str(partAttachmentHeader(KivString(name.data(), int(name.size()))));
}

// Stores the composed message in s_out (a local of the running function
// when there is one).
void storeMessage(Interpreter* in, std::string const& text) {
  KIVShell* shell = sessionOf(in);
  if (!shell || !shell->rootList) return;
  Value* v = new StringValue(KivString(text.data(), int(text.size())));
  v->incRef();
  shell->rootList->addUpdateVariableLocal(in, "s_out", v, false, false, true);
  v->release();
}

// The item of a collection named exactly `name`, or -1.
int itemNamed(CollectionValue* list, char const* name) {
  for (int i = 0; i < list->store->count; ++i)
    if (strcmp(list->store->KeyAt(i), name) == 0) return i;
  return -1;
}

// Puts a string item into the caller's collection: in place of a namesake,
// else at the end.
void putHeader(CollectionValue* list, char const* name, std::string const& value) {
  Value* v = new StringValue(KivString(value.data(), int(value.size())));
  int at = itemNamed(list, name);
  if (at >= 0) list->set_at(at + 1, v);
  else list->Insert(v, name, -1, false);
}

std::string makeBoundary() {
  std::string b = "-----PART";
  char number[16];
  for (int i = 0; i < 9; ++i) {
    snprintf(number, sizeof number, "-%06d", iirnnu_(1, 999999));
    b += number;
  }
  return b + "-----";
}

// The attachment parts of the collection form; false after a message.
bool appendAttachments(CollectionValue* attachments, std::string const& dash, std::string& body,
                       Interpreter* in) {
  for (int i = 0; i < attachments->store->count; ++i) {
    Value* item = argValue(attachments->store->getAt(i), in);
    std::string name = attachments->store->KeyAt(i);
    std::string value = str(item->asString(nullptr, nullptr));
    if (i > 0) body += "\r\n";
    if (!name.empty() && name[0] == '*') {
      body += "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + value;
    } else if (!name.empty()) {
      body += attachmentHeader(name) + base64(value) + "\r\n";
    } else {
      std::string bytes;
      if (!readWholeFile(value.c_str(), bytes)) return kiv_wrer("Cannot open file to send\n"), false;
      size_t slash = value.find_last_of("/\\");
      body += attachmentHeader(slash == std::string::npos ? value : value.substr(slash + 1)) +
              base64(bytes) + "\r\n";
    }
    body += dash;
  }
  body += "--\r\n";
  return true;
}

// Every item a string, and no line break in a name or (when `values`) a
// value; 0 good, 1 not a string, 2 a line break.
int checkItems(CollectionValue* list, bool values, Interpreter* in) {
  for (int i = 0; i < list->store->count; ++i) {
    Value* item = argValue(list->store->getAt(i), in);
    if (!item || item->type != 's') return 1;
    char const* name = list->store->KeyAt(i);
    if (hasLineBreak(name, strlen(name)) || (values && hasLineBreak(item->asString(nullptr, nullptr))))
      return 2;
  }
  return 0;
}

}  // namespace

Value* fSendMail(int argc, Value** argv, Interpreter* in) {
  KivString server, from, to, subject;
  if (argc < 5 || !gefuar(0, argv, 4, in, "ssss", &server, &from, &to, &subject)) return wrarer("");
  Value* bodyValue = argValue(argv[4], in);
  int form = 2;
  if (bodyValue && bodyValue->type == 'S') form = 1;
  Value* sixth = argc == 7 ? argValue(argv[5], in) : nullptr;
  if (sixth && sixth->type == 'w') {
    Value* seventh = argValue(argv[6], in);
    bool buffer = seventh && seventh->type == 'w' && static_cast<RWordValue*>(seventh)->id == W_BUFFER_WORD;
    form = buffer ? 4 : 3;
  }
  if (!bodyValue || (form != 1 && bodyValue->type != 's')) return wrarer("");
  if (from.index('@') < 0) return kiv_wrer("From address is invalid\n"), nullptr;
  if (hasLineBreak(from) || hasLineBreak(to) || hasLineBreak(subject))
    return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;

  Mail mail;
  mail.from = str(from);
  mail.to = str(to);
  mail.header = "Subject: " + str(subject) + "\r\n";
  if (form == 1) {
    auto* lines = static_cast<SarrayValue*>(bodyValue);
    for (int i = 0; i < lines->count(); ++i) mail.body += str(lines->item(i)) + "\r\n";
  } else if (form == 2) {
    mail.body = str(bodyValue->asString(nullptr, nullptr)) + "\r\n";
  }
  if (form <= 2) {
    mail.header += "\r\n";
  } else {
    std::string name = form == 3 ? str(bodyValue->asString(nullptr, nullptr)) : "attached";
    if (hasLineBreak(name.data(), name.size())) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
    std::string bytes = str(bodyValue->asString(nullptr, nullptr));
    if (form == 3 && !readWholeFile(name.c_str(), bytes))
      return kiv_wrer("Cannot open file to send\n"), nullptr;
    mail.header += std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"") +
                   SIMPLE_BOUNDARY + "\"\r\n\r\n\r\n--" + SIMPLE_BOUNDARY +
                   "\r\nContent-Type: application/octet-stream; name=\"" + name +
                   "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    mail.body = base64(bytes) + "\r\n--" + SIMPLE_BOUNDARY + "--\r\n\r\n";
  }
  return netResult(smtpSend(mail, server, in) ? voidResult(in) : nullptr, in);
}

Value* fSendMailEx(int argc, Value** argv, Interpreter* in) {
  KivString server, user, password, bodyText;
  Value *header = nullptr, *attach = nullptr;
  bool read = argc == 4 ? gefuar(0, argv, argc, in, "scsc", &server, &header, &bodyText, &attach)
              : argc == 6 ? gefuar(0, argv, argc, in, "ssscsc", &server, &user, &password, &header, &bodyText, &attach)
                          : false;
  header = argValue(header, in);
  attach = argValue(attach, in);
  if (!read || !header || header->type != 'c' || !attach || attach->type != 'c') return wrarer("");
  auto* headers = static_cast<CollectionValue*>(header);
  auto* attachments = static_cast<CollectionValue*>(attach);

  int bad = checkItems(headers, true, in);
  if (bad == 1) return kiv_wrer("Invalid header structure\n"), nullptr;
  int fromAt = itemNamed(headers, "From");
  int toAt = itemNamed(headers, "To");
  if (fromAt < 0) return kiv_wrer("FROM required in header\n"), nullptr;
  if (toAt < 0) return kiv_wrer("TO required in header\n"), nullptr;
  Mail mail;
  mail.extended = true;
  mail.from = str(headers->store->getAt(fromAt)->asString(nullptr, nullptr));
  mail.to = str(headers->store->getAt(toAt)->asString(nullptr, nullptr));
  if (mail.from.find('@') == std::string::npos) return kiv_wrer("FROM is invalid\n"), nullptr;
  if (bad == 2) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  int badAttachment = checkItems(attachments, false, in);
  if (badAttachment == 1) return kiv_wrer("Invalid attachments structure\n"), nullptr;
  if (badAttachment == 2) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;

  bool parts = attachments->store->count > 0;
  std::string boundary = parts ? makeBoundary() : "";
  putHeader(headers, "Content-Type",
            parts ? "multipart/mixed; \r\n\tboundary=\"" + boundary + "\"" : std::string("text/plain"));
  putHeader(headers, "X-Mailer", "Dalvern Kiv SendMail");
  for (int i = 0; i < headers->store->count; ++i)
    mail.header += std::string(headers->store->KeyAt(i)) + ": " +
                   str(headers->store->getAt(i)->asString(nullptr, nullptr)) + "\r\n";
  mail.header += "MIME-Version: 1.0\r\n\r\n";

  std::string body = str(bodyText);
  if (!parts) {
    mail.body = body + "\r\n";
  } else {
    std::string dash = "--" + boundary;
    mail.body = "This is a multipart message\r\n" + dash + "\r\nContent-Type: text/plain\r\n\r\n" + body +
                "\r\n" + dash + "\r\n";
    if (!appendAttachments(attachments, dash, mail.body, in)) return nullptr;
  }
  storeMessage(in, mail.header + mail.body);
  return netResult(smtpSend(mail, server, in) ? voidResult(in) : nullptr, in);
}
