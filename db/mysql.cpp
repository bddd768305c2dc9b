#include "db/mysql.h"

#include "db/databasevalues.h"
#include "db/db_func.h"
#include "db/db_int_my.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/logvalues.h"
#include "values/variablevalues.h"

int InitMySqlModule(KIVShell* shell) {
  shell->rootList->add_define(KivString("_MYSQL_"), KivString("1"));
  if (shell->moduleNames.length()) shell->moduleNames += ",";
  shell->moduleNames += "_MYSQL_";
  auto* f = new BuildFunctionValue(KivString("ConnectMysql"), NAMED_HANDLER(fMYSQLconnect),
                                   "_dbvar s_server s_DBname s_user s_pass [i_port=3306]", shell->classes, nullptr,
                                   VF_DEFAULT, 'f');
  // The first argument is the variable itself, whose name becomes the alias.
  f->flags |= VF_RAW_ARGS;
  shell->rootList->Insert(f);
  return 1;
}

Value* fMYSQLconnect(int argc, Value** argv, Interpreter* in) {
  Value* var = nullptr;
  KivString server, database, user, password;
  int port = TMySQLdatabase::DEFAULT_PORT;
  if (!gefuar(0, argv, argc, in, "@ssssi", &var, &server, &database, &user, &password, &port) ||
      !var->isKivObject())
    return in->kiv_wrer("Invalid params for MYSQLconnect\n");
  auto* variable = static_cast<KivObjectValue*>(var);
  KivString alias = variable->name;
  // A connect that failed has said why, and the script tests the false
  // value; one that the interrupt ended fails as any call the interrupt ends.
  if (!make_MySQLconnection(in, alias.c_str(), server.c_str(), database.c_str(), user.c_str(),
                            password.c_str(), port))
    return sigQuit ? nullptr : FalseLogicalValue;
  return connectVariable(in, variable, found_database(in, alias));
}
