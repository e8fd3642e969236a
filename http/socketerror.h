#pragma once
// Socket failures in the Winsock words the program's messages use: "Socket Error # 10061\r\nConnection refused.".

#include <QString>

namespace http {

int winsockCodeFromErrno(int error);            // ECONNREFUSED -> 10061; unknown errno values pass unchanged
int winsockCodeFromResolver(int gaiError, int savedErrno); // getaddrinfo() failures: EAI_NONAME -> 11001, ...
QString winsockDescription(int code);           // empty for codes without a description
QString socketErrorMessage(int code);           // "Socket Error # %d\r\n%s"

} // namespace http
