// The session child of dode: its request loop and the session operations
// the requests use.
#ifndef KIV_SESSION_DODECHILD_H
#define KIV_SESSION_DODECHILD_H

#include "foundation/kivstring.h"

class Value;

enum RequestCode {
  REQ_UNKNOWN = -1, REQ_QUIT = 1, REQ_END = 2, REQ_RUNCODE = 3, REQ_CALLFILE = 4, REQ_GETVAR = 5,
  REQ_SETVAR = 6, REQ_CALLFUNC = 7, REQ_SETPATH = 8, REQ_WRITELOG = 9, REQ_CALLFUNCBG = 10,
  REQ_DUMMY = 11
};

// The request code of a payload, with its argument and the argument's length.
int parse_request(char const* request, int length, char const*& argument, int& argLength);

// Serves the connection `sock` and every later one; never returns.
[[noreturn]] void run_child(int sock, int argc, char** argv);

// The session operations that the requests use, over the child's session.
// Output goes to the captured buffer.
namespace dode_session {
// A session is there to run requests (RUNCODE, CALLFILE).
bool canRun();
// Compiles and runs the script text of `request` from byte `offset` on
// under the source name "sock"; 0 on success. The session's source list
// shares the request's buffer rather than copying it; a NUL byte inside
// the text is refused.
int runText(KivString const& request, int offset);
// Runs a script file found along the search path in its own directory; 0
// on success.
int runFile(char const* name);
// A script asked the session to stop (its quit command, or an error with
// the action "quit").
bool quitRequested();
// The packet of a name of the root folder (a variable gives its value): a
// new[] buffer and its size, 0 when it gives no packet; `found` false when
// the name is unknown (a name holding a NUL is unknown).
int getVar(KivString const& name, char*& packet, bool& found);
// Decodes a packet of at most `size` bytes and stores it under a (dotted)
// name; a name no script could assign is refused.
enum SetResult { SET_OK, SET_BAD_PACKET, SET_REFUSED, SET_NO_PACKETS };
SetResult setVar(KivString const& name, char const* packet, int size);
// Appends ";"-separated directories to the search path; false without one.
bool addSearchPath(char const* directories);

// A function call in two steps, so that the connection can be let go in between.
const int MAX_CALL_ARGS = 30;
struct FunctionCall {
  Value* decoded = nullptr;   // held
  Value* function = nullptr;  // borrowed from the registry
  int count = 0;
  Value* args[MAX_CALL_ARGS];  // each held
};
enum CallSetup { CALL_READY, CALL_BAD_PACKET, CALL_NO_FUNCTION, CALL_TOO_MANY, CALL_NO_PACKETS };
// Decodes the argument packet and finds the function in the root folder.
CallSetup prepareCall(KivString const& name, char const* packet, int size, FunctionCall& call);
// Runs the call and releases its values: the result's packet (new[]) and
// size; 0 when the result gives no packet, -1 when the call gave no result.
int finishCall(FunctionCall& call, char*& packet);
// Releases the values of a call that is not run.
void dropCall(FunctionCall& call);
}  // namespace dode_session

#endif
