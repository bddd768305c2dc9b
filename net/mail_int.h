// Mail sending, and the base64 conversion of attachments, also used by the
// text transforms toBase64 and fromBase64.
#ifndef KIV_NET_MAIL_INT_H
#define KIV_NET_MAIL_INT_H

#include "foundation/kivstring.h"

// Output characters per line of base64 text; each line ends in CR LF.
const int BASE64_LINE_LENGTH = 76;

// Standard base64 of n bytes with '=' padding and CR LF after every 76
// characters (after the last group too when n is a multiple of 57).
void ConvertToBase64(char const* data, int n, KivString& out);
// Decodes base64 text, skipping CR and LF and stopping at the first '='.
void Base64ToStr(KivString const& text, KivString& out);

// The character at pos after any run of CR and LF; pos moves past it.
// 0 (pos at the end) when only line breaks remain.
char get_char(KivString const& text, int& pos);
// The 6-bit value of a base64 character; 0 for any other character.
int base64CharToInt(char c);

// The part header of a base64 attachment named `name`.
KivString partAttachmentHeader(KivString const& name);

// The SMTP port (25); one process-wide value that tests may point elsewhere.
extern int smtpPort;

class Value;
class Interpreter;
// SendMail: the four simple forms, and the two with a header collection and
// an attachment collection. The void value once the server confirmed the
// end of the session; null after a message.
Value* fSendMail(int argc, Value** argv, Interpreter* in);
Value* fSendMailEx(int argc, Value** argv, Interpreter* in);

#endif
