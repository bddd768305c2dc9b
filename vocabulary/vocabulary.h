// The built-in vocabulary that every session starts with: reserved words,
// built-in classes, setting folders and default variables, and shell
// commands, registered in a fixed order (later templates are tried first,
// classes copy their base's methods as they stand, templates need the
// classes they name).
#ifndef KIV_VOCABULARY_VOCABULARY_H
#define KIV_VOCABULARY_VOCABULARY_H

class ClassValue;
class KIVShell;
class StringArray;

// Number of reserved words and of built-in classes.
const int RESERVED_WORDS = 44;
const int BUILTIN_CLASSES = 44;

// addDefObjects (session/kivsh.h) registers the whole vocabulary.

// The sections, in registration order.
void registerReservedWords(KIVShell* shell);
void registerClasses(KIVShell* shell);
void registerSettings(KIVShell* shell, StringArray* programArgs, StringArray* scriptArgs);
// The global functions from Ord to CloseConsole, with the folder math.
void registerFunctions(KIVShell* shell);
void registerCommands(KIVShell* shell);
// The script classes FILE and file, right after the command clear.
void registerFileClasses(KIVShell* shell);
// The script classes kivsocket and socket, right after file.
void registerSocketClasses(KIVShell* shell);

// The constructor of sarray, larray, array or collection, in its class's
// section.
void registerArrayConstructor(KIVShell* shell, ClassValue* cls);

#endif
