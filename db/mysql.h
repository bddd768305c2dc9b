// The MySQL module: the define _MYSQL_ and the script function ConnectMysql.
#ifndef KIV_DB_MYSQL_H
#define KIV_DB_MYSQL_H

class Interpreter;
class KIVShell;
class Value;

int InitMySqlModule(KIVShell* shell);
// ConnectMysql(var, server, database, user, password [, port=3306]).
Value* fMYSQLconnect(int argc, Value** argv, Interpreter* in);

#endif
