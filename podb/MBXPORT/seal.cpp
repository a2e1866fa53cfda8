/*
 * Folds a to z in place, ends the text with a NUL if there is room, then adds the random bytes.
 */
#include "seal.h"

#include <sys/random.h>

namespace mbx {

void password_seal(uint8_t record[64], size_t length) {
    for (size_t i = 0; i < length && i < 64; ++i)
        if (record[i] >= 'a' && record[i] <= 'z') record[i] = static_cast<uint8_t>(record[i] - 32);
    if (length < 64) {
        record[length] = 0;
        if (length + 1 < 64) (void)::getrandom(record + length + 1, 64 - length - 1, 0);
    }
}

}  // namespace mbx
