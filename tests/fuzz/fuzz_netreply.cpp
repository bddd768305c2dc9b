// Server replies of the mail, FTP, POP3 and HTTP clients: numbered replies
// read from a socket and from a buffer, passive-mode and SIZE replies, POP3
// listings and message texts, and HTTP replies with their status.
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
  ftpSizeReply(bytes);
  httpReplyStatus(bytes.data(), bytes.size());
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
  // The same bytes as an HTTP server's reply.
  if (size <= 65536 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
    if (write(pair[1], bytes.data(), bytes.size()) == ssize_t(bytes.size())) {
      close(pair[1]);
      HttpReply reply;
      if (receiveHttpReply(pair[0], 0, reply) == HTTP_REPLY_DONE)
        httpReplyStatus(reply.bytes.data(), reply.bytes.size());
    } else {
      close(pair[1]);
    }
    close(pair[0]);
  }
  return 0;
}
