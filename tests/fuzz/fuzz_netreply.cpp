// Server replies of the mail, FTP and POP3 clients: numbered replies read
// from a socket and from a buffer, passive-mode replies, POP3 listings and
// message texts.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "net/ftp_int.h"
#include "net/http_int.h"
#include "net/kivftp.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string bytes(reinterpret_cast<char const*>(data), size);
  int code = 0;
  std::string last, text;
  numberedReplyEnd(bytes, code, &last);
  ftpPasvPort(bytes);
  popListing(bytes);
  popMessageText(bytes, text);
  // The same bytes as a server's replies on a connection it then closes.
  int pair[2];
  if (size <= 65536 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
    if (write(pair[1], bytes.data(), bytes.size()) == ssize_t(bytes.size())) {
      close(pair[1]);
      ReplyReader replies(pair[0]);
      while (replies.readCodeReply(0, &last) >= 0) {
      }
    } else {
      close(pair[1]);
    }
    close(pair[0]);
  }
  return 0;
}
