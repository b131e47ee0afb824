// Host values shared by the file commands: text arguments taken as they are,
// and texts from library buffers that are never read past their end.
#ifndef ZEL_MODULE_COMMANDS_FILES_VALUES_H
#define ZEL_MODULE_COMMANDS_FILES_VALUES_H

#include <cstddef>

#include "module/kex/kex.h"

namespace zelgate {

// A path, file name or open mode as a new text (release with kxFree). Any
// char value is converted as it stands, without the row and dimension checks
// of stringArg; any other value raises "Argument is not of type 'char'\n". A
// text with a zero character is refused (TextKind::kName), the mode's too.
char *fileTextArg(const kxArray *value);

// A char row holding the buffer's text up to its first zero byte, and never
// more than `limit` characters, whether or not the library ended its text.
kxArray *boundedTextOut(const char *buffer, std::size_t limit);

}  // namespace zelgate

#endif
