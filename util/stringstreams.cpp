// The stream forms of strings, defined beside the streams: the strings
// lie below them.
#include "foundation/kivstring.h"
#include "util/ubinstream.h"
#include "util/ustream.h"

bool KivString::writeBinary(OBinStream* stream) const { return stream->writeString(*this); }

bool KivString::readBinary(IBinStream* stream) { return stream->readString(*this); }

bool KivString::printTo(UOStream* stream, char const*, char const*) const { return stream->write(*this); }

bool KivString::readFrom(UIStream* stream) { return stream->read(*this); }
