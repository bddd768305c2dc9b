/*
 * Script-callable FTP client operations over one control socket. The login data, the socket and
 * the connected flag live as fields of the script object, so calls share state through it and
 * through the reply reader kept for the socket. Connecting logs in and sets those fields; later
 * operations rebuild a short-lived Ftp from them with attach, which refuses an unconnected object.
 * A plain command is one line out and one numbered reply back. A transfer asks for a passive port,
 * connects to it, sends the command, moves the bytes, closes the data socket and then takes the
 * final reply from the control socket.
 */
#include "net/kivftp.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "session/results.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "io/filevalues.h"
#include "net/ftp_int.h"
#include "net/http_int.h"
#include "objects/argaccess.h"
#include "objects/functionvalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

// ---- shared by the client classes -------------------------------------------------

Value* netInstance(Interpreter* in) {
  // The top of the object stack is the instance being worked on; null when there is no stack or it
  // is empty. The field readers below accept that null, but setConnection does not.
  KivStack<Value*>* s = objectStackOf(in);
  return s && s->count ? s->items[s->count - 1] : nullptr;
}

// A null instance gives "". The string is built with its length, so zero bytes inside the value
// survive.
std::string fieldText(Value* instance, char const* field, Interpreter* in) {
  KivString text("");
  if (instance) geinar(instance, field, in, "s", &text);
  return std::string(text.c_str(), size_t(text.length()));
}

int fieldInt(Value* instance, char const* field, Interpreter* in) {
  int n = 0;
  if (instance) geinar(instance, field, in, "i", &n);
  return n;
}

bool fieldLogical(Value* instance, char const* field, Interpreter* in) {
  int on = 0;
  if (instance) geinar(instance, field, in, "l", &on);
  return on != 0;
}

// These two fields are how a later call finds the connection again: attach tests "connected"
// before it trusts "socket", so the 0 stored on disconnecting is not used as a descriptor.
void setConnection(Value* instance, int sock, bool connected) {
  instance->set_at("socket", new IntValue(sock));
  instance->set_at("connected", new LogicalValue(connected ? 1 : 0, 1));
}

// Unread replies can sit in two places, the reader's buffer and the socket itself, so both are
// emptied. With seconds 0 it only takes what has already arrived, and MSG_DONTWAIT keeps the
// receive from blocking.
void clear_socket(int sock, int seconds) {
  repliesOf(sock).pendingBytes().clear();
  if (waitSeconds(sock, seconds) != 1) return;
  char stale[10048];
  recv(sock, stale, sizeof stale, MSG_DONTWAIT);
}

namespace {

std::string str(KivString const& s) { return std::string(s.c_str(), size_t(s.length())); }
Value* stringResult(Interpreter* in, std::string const& s) { return newString(in, KivString(s.data(), int(s.size()))); }

// A connected instance with its control socket; false after "Not connected
// to the server\n". Stale replies are dropped first.
struct Ftp {
  Value* instance = nullptr;
  int sock = -1;
  int seconds = 30;
  Interpreter* in = nullptr;

  // A null instance reads as not connected and is refused here, so after true the instance can be
  // used without another test.
  bool attach(Interpreter* run) {
    in = run;
    instance = netInstance(in);
    if (!fieldLogical(instance, "connected", in)) return kiv_wrer("Not connected to the server\n"), false;
    sock = fieldInt(instance, "socket", in);
    seconds = tcpTransferTimeout(in);
    // A reply left over from an earlier command would otherwise be taken as the answer to the next
    // one, and each later answer would be one behind.
    clear_socket(sock, 0);
    return true;
  }
  // Sends one command; the code of its reply (negative: none came).
  int command(std::string const& line, std::string* last = nullptr) {
    // A failed send gives a negative value just as a missing reply does, so callers need only test
    // for code < 0. A reply without a three-digit code gives 0, which is not negative.
    if (!sendAll(sock, line + "\r\n", seconds)) return ReplyReader::FAILED;
    return repliesOf(sock).readCodeReply(seconds, last);
  }
};

// One command whose reply code is the answer; null when no reply came.
Value* simpleCommand(int argc, Value** argv, Interpreter* in, char const* word, int good) {
  KivString name;
  if (!gefuar(0, argv, argc, in, "s", &name)) return wrarer("");
  // The name is pasted into the command line, where a line break would start a second command; it
  // is refused before the socket is touched.
  if (hasLineBreak(name)) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  Ftp ftp;
  if (!ftp.attach(in)) return nullptr;
  int code = ftp.command(std::string(word) + " " + str(name));
  if (code < 0) return kiv_wrer("Error communicating with server\n"), nullptr;
  // A reply with another code is a plain false without a message. For MKD, 257 gives true and 550
  // gives false; null is kept for bad arguments and a lost connection.
  return logicalResult(code == good);
}

// The data connection for a command, after PASV; -1 after a message. It
// goes to the control connection's peer, whatever address the reply names.
int openData(Ftp& ftp, std::string const& command) {
  std::string last, ip;
  if (ftp.command("PASV", &last) < 0) return kiv_wrer("Error communicating with server\n"), -1;
  int port = ftpPasvPort(last);
  // Without a positive port in the reply no connection is tried, and data stays -1 just as after a
  // failed connect. The data connection must exist before the transfer command is sent, since the
  // server uses it for that command.
  int data = port > 0 && ftpPeerAddress(ftp.sock, ip) ? connectWithin(ip, port, ftp.seconds) : -1;
  if (data < 0) return kiv_wrer("Cannot connect to the data server\n"), -1;
  int code = ftp.command(command, &last);
  if (code < 0) {
    close(data);
    return kiv_wrer("Cannot send command\n"), -1;
  }
  // Codes 100 to 399 let the transfer go on; 0, 4xx and 5xx refuse it. The message skips the code
  // and its separator: "550 No such file" is shown as "No such file".
  if (code < 100 || code >= 400) {
    close(data);
    return kiv_wrer("%s\n", last.size() > 4 ? last.c_str() + 4 : ""), -1;
  }
  // The caller now owns the descriptor and must close it, through finishData when the transfer
  // went well.
  return data;
}

// Closes the data connection and takes the transfer's final reply.
bool finishData(Ftp& ftp, int data) {
  // The close comes before the wait for the reply: in an upload it is what tells the server that
  // the file has ended, and the server answers only after that.
  bool closed = close(data) == 0;
  if (!closed) kiv_wrer("Error while closing data socket\n");
  repliesOf(ftp.sock).readCodeReply(ftp.seconds);
  return closed;
}

// Receives what a command sends over a data connection. With `progress`,
// the running total is shown whenever it grew by more than `step`.
bool receiveData(Ftp& ftp, std::string const& command, std::string& out, bool progress, int step) {
  int data = openData(ftp, command);
  if (data < 0) return false;
  out.clear();
  size_t shown = 0;
  char chunk[4098];
  for (;;) {
    // The time-out applies to each wait, not to the whole transfer, so a long download goes on as
    // long as bytes keep coming.
    int ready = waitSeconds(data, ftp.seconds);
    if (ready != 1) {
      // On this and the next failure the control connection's final reply stays unread; the next
      // attach drops it if it has arrived by then.
      close(data);
      return kiv_wrer("Error in socket (check read)\n"), false;
    }
    ssize_t got = recv(data, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Tested before the append, so `out` never grows past MAX_DOWNLOAD.
    if (got < 0 || int64_t(out.size()) + got > MAX_DOWNLOAD) {
      close(data);
      return kiv_wrer("Error while receiving data\n"), false;
    }
    // Zero bytes mean the server closed the data connection, which is how the end of the file is
    // marked.
    if (got == 0) return finishData(ftp, data);
    out.append(chunk, size_t(got));
    // With step 1024 and pieces of 1000 bytes, nothing is shown at 1000, a line at 2000, nothing
    // at 3000 and the next line at 4000, because `shown` moves to the total last reported.
    if (progress && out.size() - shown > size_t(step)) {
      shown = out.size();
      kivout.write((command + " " + std::to_string(shown) + "  received\n").c_str());
    }
  }
}

// Sends bytes over a data connection opened for a command.
bool sendData(Ftp& ftp, std::string const& command, std::string const& bytes) {
  int data = openData(ftp, command);
  if (data < 0) return false;
  if (!sendAll(data, bytes, ftp.seconds)) {
    close(data);
    return kiv_wrer("Error while sending data\n"), false;
  }
  return finishData(ftp, data);
}

// Reads the whole file into memory. An empty file is a success with empty `out`; a read error
// gives false and may leave the first part in `out`.
bool readLocal(char const* path, std::string& out) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  out.clear();
  char chunk[4098];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, size_t(got));
  close(fd);
  return got == 0;
}

// The file's bytes through RETR; false after a message.
bool retrieve(Ftp& ftp, std::string const& name, std::string& bytes, bool progress) {
  if (hasLineBreak(name.data(), name.size())) return kiv_wrer(LINE_BREAK_MESSAGE), false;
  int step = fieldInt(ftp.instance, "progressStep", ftp.in);
  // A "progressStep" that is zero or negative falls back to 1024, which also keeps the step valid
  // for the unsigned comparison in receiveData.
  return receiveData(ftp, "RETR " + name, bytes, progress, step > 0 ? step : 1024);
}

// Sends QUIT and waits for the answer, whose code does not matter. The socket is still open
// afterwards; both callers close it with closeReplies, which also forgets its reader.
void quitAndClose(int sock, int seconds) {
  if (sendAll(sock, std::string("QUIT\r\n"), seconds)) repliesOf(sock).readCodeReply(seconds);
}

}  // namespace

// Only stores the login data in the instance; no connection is made yet. With three arguments the
// path stays empty, and connecting then sends no CWD.
Value* fFTP(int argc, Value** argv, Interpreter* in) {
  KivString host(""), user(""), password(""), path("");
  if (argc == 3) gefuar(0, argv, argc, in, "sss", &host, &user, &password);
  else gefuar(0, argv, argc, in, "ssss", &host, &user, &password, &path);
  Value* self = netInstance(in);
  if (!self) return wrarer("");
  self->set_at("host", new StringValue(host));
  self->set_at("user", new StringValue(user));
  self->set_at("password", new StringValue(password));
  self->set_at("path", new StringValue(path));
  return voidResult(in);
}

Value* f_FTP(int argc, Value** argv, Interpreter* in) {
  // The object comes from the first argument here, not from the object stack.
  Value* self = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (self && fieldLogical(self, "connected", in)) {
    int sock = fieldInt(self, "socket", in);
    // Waits for the goodbye no longer than REPLY_WAIT, even when the transfer time-out is larger.
    quitAndClose(sock, std::min(REPLY_WAIT, tcpTransferTimeout(in)));
    closeReplies(sock);
  }
  return voidResult(in);
}

Value* fFTP_Connect(int argc, Value** argv, Interpreter* in) {
  Value* self = netInstance(in);
  if (!self) return wrarer("");
  std::string host = fieldText(self, "host", in), user = fieldText(self, "user", in);
  std::string password = fieldText(self, "password", in), path = fieldText(self, "path", in);
  // These three become parts of USER, PASS and CWD lines, so they are checked before a connection
  // is opened. The host is not sent in a command.
  if (hasLineBreak(user.data(), user.size()) || hasLineBreak(password.data(), password.size()) ||
      hasLineBreak(path.data(), path.size()))
    return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  int seconds = tcpTransferTimeout(in);
  std::string ip = resolveHostIp(host.c_str());
  int sock = ip.empty() ? -1 : connectWithin(ip, RPMVAR_FTPPORT, seconds);
  if (sock < 0) return kiv_wrer("Cannot connect to the server\n"), nullptr;
  // Filled by hand because attach would refuse an instance that is not marked connected yet.
  Ftp ftp;
  ftp.instance = self;
  ftp.sock = sock;
  ftp.seconds = seconds;
  ftp.in = in;
  char const* failure = nullptr;
  // The server speaks first. Its greeting must be taken off the socket before USER is sent, or it
  // would be read as the reply to USER.
  int code = repliesOf(sock).readCodeReply(seconds);
  if (code >= 0) code = ftp.command("USER " + user);
  if (code < 0) failure = "Cannot connect to the server\n";
  else if (code != 230 && code != 331 && code != 332) failure = "Invalid user name\n";
  else if ((code = ftp.command("PASS " + password)) < 0) failure = "Cannot connect to the server\n";
  else if (code != 202 && code != 230 && code != 332) failure = "Invalid user name or password\n";
  if (failure) {
    closeReplies(sock);
    return kiv_wrer("%s", failure), nullptr;
  }
  // Binary type, so that the server passes file bytes on without converting line ends.
  ftp.command("TYPE I");
  // Recorded before the directory change: when CWD fails, the result is false or null, but the
  // object stays connected and can be used or disconnected.
  setConnection(self, sock, true);
  if (path.empty()) return logicalResult(true);
  int cd = ftp.command("CWD " + path);
  if (cd < 0) return kiv_wrer("Error communicating with server\n"), nullptr;
  return logicalResult(cd == 250);
}

Value* fFTP_Disconnect(int argc, Value** argv, Interpreter* in) {
  Ftp ftp;
  if (!ftp.attach(in)) return nullptr;
  // The fields are reset before the socket closes, so the object does not keep a number the system
  // may give to another file. ftp.sock still holds it for the two calls below.
  setConnection(ftp.instance, 0, false);
  quitAndClose(ftp.sock, std::min(REPLY_WAIT, ftp.seconds));
  closeReplies(ftp.sock);
  return logicalResult(true);
}

Value* fFTP_Cd(int argc, Value** argv, Interpreter* in) { return simpleCommand(argc, argv, in, "CWD", 250); }
Value* fFTP_MakeDir(int argc, Value** argv, Interpreter* in) { return simpleCommand(argc, argv, in, "MKD", 257); }
Value* fFTP_Remove(int argc, Value** argv, Interpreter* in) { return simpleCommand(argc, argv, in, "RMD", 250); }
Value* fFTP_DeleteFile(int argc, Value** argv, Interpreter* in) {
  return simpleCommand(argc, argv, in, "DELE", 250);
}

Value* fFTP_CurrentDir(int argc, Value** argv, Interpreter* in) {
  Ftp ftp;
  if (!ftp.attach(in)) return nullptr;
  std::string last;
  int code = ftp.command("PWD", &last);
  if (code < 0) return kiv_wrer("Error communicating with server\n"), nullptr;
  // Gives the text after the code as the server wrote it, quotes included: `257 "/pub" is current`
  // becomes `"/pub" is current`. Another code gives "".
  return stringResult(in, code == 257 && last.size() > 4 ? last.substr(4) : "");
}

Value* fFTP_List(int argc, Value** argv, Interpreter* in) {
  Ftp ftp;
  std::string listing;
  if (!ftp.attach(in) || !receiveData(ftp, "LIST", listing, false, 1024)) return nullptr;
  return stringResult(in, listing);
}

Value* fFTP_GetFile(int argc, Value** argv, Interpreter* in) {
  KivString name;
  if (!gefuar(0, argv, argc, in, "s", &name)) return wrarer("");
  Ftp ftp;
  std::string bytes;
  // The order matters: ftp.instance is set by attach, and the progress field is read from it only
  // once attach has succeeded.
  if (!ftp.attach(in) || !retrieve(ftp, str(name), bytes, fieldLogical(ftp.instance, "showProgress", in)))
    return nullptr;
  return stringResult(in, bytes);
}

Value* fFTP_GetFileAndSave(int argc, Value** argv, Interpreter* in) {
  KivString name, local;
  bool read = argc == 1 ? gefuar(0, argv, argc, in, "s", &name) : gefuar(0, argv, argc, in, "ss", &name, &local);
  if (!read) return wrarer("");
  // With one argument the same name serves as the remote file and the local path.
  std::string path = str(argc == 1 ? name : local);
  Ftp ftp;
  std::string bytes;
  if (!ftp.attach(in) || !retrieve(ftp, str(name), bytes, false)) return logicalResult(false);
  // The local file is made only once the whole file arrived.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return kiv_wrer("Cannot create local file\n"), logicalResult(false);
  // A short write counts as a failure. The close stands first in the next condition so that the
  // descriptor is released even then, and the partial file is removed.
  bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    return kiv_wrer("Cannot create local file\n"), logicalResult(false);
  }
  return logicalResult(true);
}

Value* fFTP_PutFile(int argc, Value** argv, Interpreter* in) {
  KivString local, remote;
  bool read = argc == 1 ? gefuar(0, argv, argc, in, "s", &local) : gefuar(0, argv, argc, in, "ss", &local, &remote);
  if (!read) return wrarer("");
  std::string name = str(argc == 1 ? local : remote);
  if (hasLineBreak(name.data(), name.size())) return kiv_wrer(LINE_BREAK_MESSAGE), logicalResult(false);
  Ftp ftp;
  if (!ftp.attach(in)) return logicalResult(false);
  std::string bytes;
  // Read before STOR is sent, so an unreadable local file leaves the server's copy untouched.
  if (!readLocal(local.c_str(), bytes)) return kiv_wrer("Cannot read local file\n"), logicalResult(false);
  return logicalResult(sendData(ftp, "STOR " + name, bytes));
}

Value* fFtpServer_Read(int argc, Value** argv, Interpreter* in) {
  KivString name;
  if (!gefuar(0, argv, argc, in, "s", &name)) return wrarer("");
  Ftp ftp;
  std::string bytes;
  if (!ftp.attach(in) || !retrieve(ftp, str(name), bytes, fieldLogical(ftp.instance, "showProgress", in)))
    return nullptr;
  Value* filter = nullptr;
  // The filter is optional: without a function value in the field, the bytes are returned as they
  // came.
  if (!geinar(ftp.instance, "readFilterFunction", in, "f", &filter) || !filter || filter->type != 'f')
    return stringResult(in, bytes);
  // The reference taken here keeps the argument alive during the call and is given back right
  // after it.
  Value* args[Interpreter::MAX_CALL_ARGS] = {(new StringValue(KivString(bytes.data(), int(bytes.size()))))->incRef()};
  Value* result = filter->run(1, args, in);
  releaseValue(args[0]);
  if (result && result->refcount > 0) --result->refcount;  // handed on to the caller
  return result;
}

Value* fFtpServer_Write(int argc, Value** argv, Interpreter* in) {
  Value* value = argc >= 2 ? argValue(argv[0], in) : nullptr;
  Value* nameValue = argc >= 2 ? argValue(argv[1], in) : nullptr;
  if (!value || !nameValue || nameValue->type != 's') return wrarer("");
  std::string name = str(nameValue->asString(nullptr, nullptr));
  if (hasLineBreak(name.data(), name.size())) return kiv_wrer(LINE_BREAK_MESSAGE), nullptr;
  std::string bytes;
  // A third argument, whatever its value, selects the packet form; with two the value's string
  // form is uploaded. Either form is built before attach, so a value that cannot be converted
  // sends nothing.
  if (argc > 2) {
    // A part without a packet form would upload bytes no reader takes back.
    PacketFault fault;
    if (!hasBinaryForm(value, fault)) {
      if (!fault.path.empty())
        kiv_wrer("can not upload %s: it %s\n", fault.what(argv[0], value).c_str(), fault.reason().c_str());
      return kiv_wrer("can not upload file\n"), nullptr;
    }
    // The buffer must have its full size first, because get_as_packet writes straight into it.
    bytes.resize(size_t(value->get_packet_size()));
    value->get_as_packet(&bytes[0]);
  } else {
    bytes = str(value->asString(nullptr, nullptr));
  }
  Ftp ftp;
  if (!ftp.attach(in)) return nullptr;
  if (!sendData(ftp, "STOR " + name, bytes)) return kiv_wrer("can not upload file\n"), nullptr;
  return voidResult(in);
}

Value* fFTP_PutBlob(int argc, Value** argv, Interpreter* in) { return logicalResult(false); }
