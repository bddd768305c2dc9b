// The POP3 client class: login, listing, fetching and deleting messages.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "arrays/collectionvalues.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "net/http_int.h"
#include "net/kivftp.h"
#include "objects/argaccess.h"
#include "arrays/stringvalues.h"

// Logs in to a POP3 server and lists, fetches and deletes messages for scripts. Constructing an
// instance only stores host, user and password; connecting logs in and then records the socket in
// the instance, where later handlers find it through a short-lived Pop. Replies are read through
// repliesOf(sock), whose pending bytes carry over from one call to the next, so a reply has to be
// consumed whole before the next command is sent.
int pop3Port = 110;

std::vector<std::pair<std::string, std::string>> popListing(std::string const& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line feed still counts; at then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == ".") break;
    if (line.empty()) continue;
    size_t blank = line.find(' ');
    std::string id = line.substr(0, blank);
    size_t info = blank == std::string::npos ? line.size() : line.find_first_not_of(' ', blank);
    // A line without info, such as "7 ", must leave info at line.size(), since substr throws
    // beyond that; its info text is then empty.
    if (info == std::string::npos) info = line.size();
    lines.emplace_back(id.substr(0, POP3_LIST_FIELD), line.substr(info, POP3_LIST_FIELD));
  }
  return lines;
}

// Searches raw from its start on each call, so a caller can append bytes and try again; text is
// untouched on false. The line break ahead of the final dot counts as part of the marker:
// "a\r\n..b\r\n.\r\n" has its marker at 6 and gives "a\r\n.b".
bool popMessageText(std::string const& raw, std::string& text) {
  size_t end;
  // An empty message has no CR LF ahead of its dot, as the one before it went with the status
  // line.
  if (raw.compare(0, 3, ".\r\n") == 0) end = 0;
  else if ((end = raw.find("\r\n.\r\n")) == std::string::npos) return false;
  text.clear();
  text.reserve(end);
  bool lineStart = true;
  for (size_t i = 0; i < end; ++i) {
    // Drops just the first dot of a line, as lineStart turns false right after it.
    if (!(lineStart && raw[i] == '.')) text += raw[i];
    lineStart = raw[i] == '\n';
  }
  return true;
}

namespace {

// One handler call's view of a connection. It copies the descriptor and has no destructor, so the
// socket stays open for the next call unless quit or a failed login gives it up.
struct Pop {
  Value* instance = nullptr;
  int sock = -1;
  int seconds = 30;

  bool attach(Interpreter* in) {
    instance = netInstance(in);
    if (!fieldLogical(instance, "connected", in)) return kiv_wrer("Not connected to the server\n"), false;
    sock = fieldInt(instance, "socket", in);
    seconds = mailTransferTimeout(in);
    return true;
  }
  // Sends a command; true when its status line begins "+OK".
  bool command(std::string const& line, int wait, std::string* status = nullptr) {
    std::string reply;
    // The wait is passed to the send and to the reply in turn, so one command can outlast it.
    if (!sendAll(sock, line + "\r\n", wait) || repliesOf(sock).readLine(reply, wait) != ReplyReader::OK)
      return false;
    if (status) *status = reply;
    return reply.compare(0, 3, "+OK") == 0;
  }
};

// Ignores the reply to QUIT and gives up the socket either way. The instance fields stay as they
// are, so a caller whose instance lives on must reset them itself.
void quit(Pop& pop) {
  pop.command("QUIT", std::min(REPLY_WAIT, pop.seconds));
  shutdown(pop.sock, SHUT_RD);
  closeReplies(pop.sock);
}

Value* newText(std::string const& s) { return new StringValue(KivString(s.data(), int(s.size()))); }

// Reads the rest of a message after its status line; false after a message.
bool readMessage(Pop& pop, std::string& text) {
  // The line reader may have taken in part of the body with the status line, so the body is
  // collected in that same buffer and checked before the first recv.
  std::string& raw = repliesOf(pop.sock).pendingBytes();
  char chunk[RECEIVE_CHUNK];
  while (!popMessageText(raw, text)) {
    // The wait starts anew for each chunk: it bounds silence, not the whole transfer.
    int ready = waitSeconds(pop.sock, POP3_HEADER_WAIT);
    if (ready < 0) return kiv_wrer("Error in socket\n"), false;
    if (ready == 0) return kiv_wrer("Timeout while receiving mail body\n"), false;
    ssize_t got = recv(pop.sock, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes mean that the server closed before the end marker came. The size is checked ahead
    // of the append, so a chunk that would pass the limit is not stored.
    if (got <= 0 || int64_t(raw.size()) + got > MAX_POP3_MESSAGE) return kiv_wrer("Error in socket\n"), false;
    raw.append(chunk, size_t(got));
  }
  // Cuts off the message and its five-character marker but keeps what follows for the next reply:
  // in "a\r\n.\r\n" the marker is at 1, so 6 bytes go.
  size_t end = raw.compare(0, 3, ".\r\n") == 0 ? 3 : raw.find("\r\n.\r\n") + 5;
  raw.erase(0, end);
  return true;
}

}  // namespace

Value* fPOP(int argc, Value** argv, Interpreter* in) {
  KivString host, user, password;
  Value* self = netInstance(in);
  if (!self || argc != 3 || !gefuar(0, argv, argc, in, "sss", &host, &user, &password))
    return kiv_wrer("wrong arguments in POP()\n"), nullptr;
  self->set_at("host", new StringValue(host));
  self->set_at("user", new StringValue(user));
  self->set_at("password", new StringValue(password));
  return voidResult(in);
}

// Sends QUIT only while connected is set, so an instance already disconnected is not closed twice.
Value* f_POP(int argc, Value** argv, Interpreter* in) {
  Value* self = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (self && fieldLogical(self, "connected", in)) {
    Pop pop;
    pop.instance = self;
    pop.sock = fieldInt(self, "socket", in);
    pop.seconds = mailTransferTimeout(in);
    quit(pop);
  }
  return voidResult(in);
}

Value* fPOP_Connect(int argc, Value** argv, Interpreter* in) {
  Value* self = netInstance(in);
  if (!self) return wrarer("");
  std::string host = fieldText(self, "host", in), user = fieldText(self, "user", in);
  std::string password = fieldText(self, "password", in);
  // Both texts go into command lines, where a line break would end the command and start another.
  if (hasLineBreak(user.data(), user.size()) || hasLineBreak(password.data(), password.size()))
    return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  Pop pop;
  pop.instance = self;
  pop.seconds = mailTransferTimeout(in);
  std::string ip = resolveHostIp(host.c_str());
  pop.sock = ip.empty() ? -1 : connectWithin(ip, pop3Port, pop.seconds);
  if (pop.sock < 0) return kiv_wrer("Cannot connect to the server\n"), nullptr;
  std::string greeting;
  // The greeting has to be read first, or it would be taken for the reply to USER. The first
  // failure ends the chain, so PASS is not sent after a refused USER.
  if (repliesOf(pop.sock).readLine(greeting, pop.seconds) != ReplyReader::OK ||
      !pop.command("USER " + user, pop.seconds) || !pop.command("PASS " + password, pop.seconds)) {
    closeReplies(pop.sock);
    return kiv_wrer("Invalid user name or password\n"), nullptr;
  }
  // Recorded only after the login, so a failed attempt leaves the fields as they were.
  setConnection(self, pop.sock, true);
  return logicalResult(true);
}

Value* fPOP_List(int argc, Value** argv, Interpreter* in) {
  Pop pop;
  if (!pop.attach(in)) return nullptr;
  auto* result = new CollectionValue();
  // A refused LIST gives an empty collection, not null.
  if (!pop.command("LIST", pop.seconds)) return result;
  std::string listing, line;
  ReplyReader& replies = repliesOf(pop.sock);
  // A failed read ends the loop too, and the lines gathered so far are still returned.
  while (replies.readLine(line, pop.seconds) == ReplyReader::OK) {
    listing += line + "\n";
    if (line == ".") break;
  }
  for (auto const& entry : popListing(listing)) {
    auto* item = new CollectionValue();
    item->Insert(newText(entry.first), "Id", -1, false);
    item->Insert(newText(entry.second), "Info", -1, false);
    result->Insert(item, "", -1, false);
  }
  return result;
}

Value* fPOP_GetMsg(int argc, Value** argv, Interpreter* in) {
  KivString id;
  if (argc < 1 || !gefuar(0, argv, 1, in, "s", &id)) return wrarer("");
  Pop pop;
  if (!pop.attach(in)) return nullptr;
  if (hasLineBreak(id)) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  // Stale replies must go before RETR is sent, or one could be read as its status line.
  clear_socket(pop.sock, 0);
  std::string status, text;
  if (!sendAll(pop.sock, "RETR " + std::string(id.c_str()) + "\r\n", pop.seconds))
    return kiv_wrer("Error in socket\n"), nullptr;
  if (repliesOf(pop.sock).readLine(status, POP3_HEADER_WAIT) != ReplyReader::OK)
    return kiv_wrer("Timeout while receiving mail header\n"), nullptr;
  if (status.compare(0, 4, "-ERR") == 0) return kiv_wrer("Invalid message Id\n"), nullptr;
  if (status.find('+') == std::string::npos) return kiv_wrer("Invalid message header\n"), nullptr;
  if (!readMessage(pop, text)) return nullptr;
  // With the id alone, the message is deleted once its whole text has arrived; a further argument
  // keeps it on the server. If DELE fails, the text is still returned after the message.
  if (argc == 1 && !pop.command("DELE " + std::string(id.c_str()), std::min(REPLY_WAIT, pop.seconds)))
    kiv_wrer("Cannot delete mail message\n");
  return newString(in, KivString(text.data(), int(text.size())));
}

Value* fPOP_Delete(int argc, Value** argv, Interpreter* in) {
  KivString id;
  if (argc != 1 || !gefuar(0, argv, argc, in, "s", &id)) return kiv_wrer("Invalid params for POP.Delete()\n"), nullptr;
  Pop pop;
  if (!pop.attach(in)) return nullptr;
  if (hasLineBreak(id)) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  // A refusal is only reported; the script gets the void value either way.
  if (!pop.command("DELE " + std::string(id.c_str()), std::min(REPLY_WAIT, pop.seconds)))
    kiv_wrer("Cannot delete mail message\n");
  return voidResult(in);
}

Value* fPOP_Disconnect(int argc, Value** argv, Interpreter* in) {
  Pop pop;
  if (!pop.attach(in)) return nullptr;
  // pop.sock already holds the descriptor, so the fields can be cleared before QUIT is sent.
  setConnection(pop.instance, 0, false);
  quit(pop);
  return logicalResult(true);
}
