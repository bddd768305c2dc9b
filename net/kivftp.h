// Client classes that no script name reaches: FTP, POP3 and a web reader.
// Their handlers keep all state in the fields of the instance on top of
// the object stack (the destructors get it as their first argument):
// FTP: host, user, password, path, socket, connected, showProgress,
// progressStep, readFilterFunction; POP3: host, user, password, socket,
// connected; web reader: host, queryFunction, readFilterFunction.
#ifndef KIV_NET_KIVFTP_H
#define KIV_NET_KIVFTP_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Value;
class Interpreter;

// Most bytes of one POP3 message.
const int64_t MAX_POP3_MESSAGE = int64_t(64) << 20;
// Longest message id and info text of a POP3 listing line.
const int POP3_LIST_FIELD = 99;
// Seconds a POP3 message may take to start and to go silent, and the wait
// for the reply to QUIT or DELE.
const int POP3_HEADER_WAIT = 10;
const int REPLY_WAIT = 30;

// The POP3 port (110); one process-wide value that tests may point elsewhere.
extern int pop3Port;

// Drops what a socket already holds unread (stale replies).
void clear_socket(int sock, int seconds);

Value* fFTP(int argc, Value** argv, Interpreter* in);
Value* f_FTP(int argc, Value** argv, Interpreter* in);
Value* fFTP_Connect(int argc, Value** argv, Interpreter* in);
Value* fFTP_Disconnect(int argc, Value** argv, Interpreter* in);
Value* fFTP_Cd(int argc, Value** argv, Interpreter* in);
Value* fFTP_MakeDir(int argc, Value** argv, Interpreter* in);
Value* fFTP_Remove(int argc, Value** argv, Interpreter* in);
Value* fFTP_DeleteFile(int argc, Value** argv, Interpreter* in);
Value* fFTP_CurrentDir(int argc, Value** argv, Interpreter* in);
Value* fFTP_List(int argc, Value** argv, Interpreter* in);
Value* fFTP_GetFile(int argc, Value** argv, Interpreter* in);
Value* fFTP_GetFileAndSave(int argc, Value** argv, Interpreter* in);
Value* fFTP_PutFile(int argc, Value** argv, Interpreter* in);
Value* fFtpServer_Read(int argc, Value** argv, Interpreter* in);
Value* fFtpServer_Write(int argc, Value** argv, Interpreter* in);
Value* fFTP_PutBlob(int argc, Value** argv, Interpreter* in);

Value* fPOP(int argc, Value** argv, Interpreter* in);
Value* f_POP(int argc, Value** argv, Interpreter* in);
Value* fPOP_Connect(int argc, Value** argv, Interpreter* in);
Value* fPOP_List(int argc, Value** argv, Interpreter* in);
Value* fPOP_GetMsg(int argc, Value** argv, Interpreter* in);
Value* fPOP_Delete(int argc, Value** argv, Interpreter* in);
Value* fPOP_Disconnect(int argc, Value** argv, Interpreter* in);

Value* fHttpServer(int argc, Value** argv, Interpreter* in);
Value* fHttpServer_Read(int argc, Value** argv, Interpreter* in);
// Checks its arguments (server, header, body, attachments) and sends
// nothing.
Value* fSendMailNew(int argc, Value** argv, Interpreter* in);

// The (id, info) pairs of a POP3 listing up to its "." line; each field
// cut to POP3_LIST_FIELD characters.
std::vector<std::pair<std::string, std::string>> popListing(std::string const& text);
// The text of a message as received after its status line: the end marker
// "CRLF.CRLF" found (false while it is missing), the dots of stuffed lines
// removed.
bool popMessageText(std::string const& raw, std::string& text);

// Shared by the handlers of these classes.
Value* netInstance(Interpreter* in);
std::string fieldText(Value* instance, char const* field, Interpreter* in);
int fieldInt(Value* instance, char const* field, Interpreter* in);
bool fieldLogical(Value* instance, char const* field, Interpreter* in);
void setConnection(Value* instance, int sock, bool connected);

#endif
