/* One exported function that does nothing, in a library of its own, so that
 * a call to it costs what any call through the dynamic linker costs: the
 * run-length floor makes one such call for each write the module makes. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t zxEmptyWrite(int32_t file, const void* bytes,
                                                            uint32_t count)
{
    (void)file;
    (void)bytes;
    return (int32_t)count;
}
