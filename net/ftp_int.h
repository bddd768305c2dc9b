// Retrieval of ftp:// names: a login on the control connection, passive
// mode, and the file read over a data connection. Failures are negative
// codes that ftpStrerror turns into texts.
#ifndef KIV_NET_FTP_INT_H
#define KIV_NET_FTP_INT_H

#include <cstdint>
#include <string>

// The FTP control port (21); one process-wide value that tests may point
// elsewhere. A negative port given to ftpOpen means this one.
extern int RPMVAR_FTPPORT;

enum FtpCode {
  FTPERR_BAD_SERVER_RESPONSE = -1,
  FTPERR_SERVER_IO_ERROR = -2,
  FTPERR_SERVER_TIMEOUT = -3,
  FTPERR_BAD_HOST_ADDR = -4,
  FTPERR_BAD_HOSTNAME = -5,
  FTPERR_FAILED_CONNECT = -6,
  FTPERR_FILE_IO_ERROR = -7,
  FTPERR_PASSIVE_ERROR = -8,
  FTPERR_FAILED_DATA_CONNECT = -9,
  FTPERR_FILE_NOT_FOUND = -10,
  FTPERR_TOO_LONG = -11,  // more than MAX_DOWNLOAD bytes
  FTPERR_NIC_ABORT_IN_PROGRESS = -99,
  FTPERR_UNKNOWN = -100
};

// Copies the file of an ftp:// URL into a local file (created or truncated,
// 0600); 1 on success, 0 after a message (none for an interrupt). No
// partial file stays behind; a file of more than MAX_DOWNLOAD bytes is
// refused (before RETR when SIZE tells). A reply, a connect and the next bytes of the
// transfer may each take `misc.tcp_transfer_timeout` seconds.
int urlGetFile(char const* url, char const* path);
// True when the text begins with "ftp://".
bool urlIsURL(char const* text);
// Logs in for a URL; the control socket (and the server path), or a
// negative code.
int urlFtpLogin(char const* url, std::string& serverPath);
// The cached password of user at host, or one asked for on the terminal
// (none without a terminal).
std::string getFtpPassword(char const* host, char const* user, bool force);
// Connects and logs in; the control socket or a negative code.
int ftpOpen(char const* host, char const* user, char const* password, char const* proxy, int port);
// Sends "word args\r\n" and reads the reply; 0 or a negative code.
int ftpCommand(int sock, std::string const& line, std::string* last = nullptr);
// Reads one reply of the control socket; 0 or a negative code
// (FTPERR_SERVER_TIMEOUT when none came in time).
int ftpCheckResponse(int sock, std::string* last);
// Opens the data connection for RETR of a server path; the data socket or
// a negative code (FTPERR_TOO_LONG when SIZE tells of too many bytes).
int ftpGetFileDesc(int sock, char const* path);
// Copies a server file to a local descriptor, at most MAX_DOWNLOAD bytes;
// 0 or a negative code.
int ftpGetFile(int sock, char const* path, int fd);
// The text of a result code.
char const* ftpStrerror(int code);
// Closes the control connection and forgets its pending reply bytes.
void ftpClose(int sock);

// The reply code as a result: 0 for a good code; 550 gives -10, other codes
// from 400 their negative, a bad reply -1.
int ftpCodeResult(int code);
// The address of the control connection's peer, which also serves data.
bool ftpPeerAddress(int sock, std::string& ip);
// The size of a SIZE reply line "213 N", or -1.
int64_t ftpSizeReply(std::string const& line);
// The port of a PASV reply line "... (h1,h2,h3,h4,p1,p2)"; -1 when the line
// holds no such group.
int ftpPasvPort(std::string const& line);

#endif
