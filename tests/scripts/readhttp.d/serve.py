"""Serves the files of its directory over HTTP on a free loopback port,
written to port.txt once listening; ends after one request or 20 seconds
without one."""
import http.server
import os
import socketserver

http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
server = socketserver.TCPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
server.timeout = 20
with open("port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename("port.tmp", "port.txt")
for _ in range(1):
    server.handle_request()
server.server_close()
