// TABLES.COM: writes to standard output, as lines of hex, the tables of
// DOS that a program must leave as it found them: the interrupt vectors,
// the chain of memory blocks (kind, owner, size) and the use count of
// each entry of DOS's file table. Two dumps around a run are equal where
// the run left DOS as it was.

#include "helper_services.h"

extern "C" unsigned char dos_major_version;  // start.asm's

namespace {

const dos::Handle standard_output = 1;
// Bounds against a chain that runs on for ever.
const unsigned max_blocks = 1000;
// A block of file entries: the next block (offset FFFFh after the last),
// the entries' count, then the entries, each beginning with its count of
// handles (DOS 2: a byte; later, the low byte of a word).
struct FileTableBlock {
    unsigned long next;
    unsigned short count;
    unsigned char entries[1];
};
const unsigned short last_block_offset = 0xFFFF;

char line[80];
unsigned length;

void put(char c) { line[length++] = c; }

void put_hex(unsigned long value, int digits) {
    while (digits-- > 0) put("0123456789ABCDEF"[(value >> (4 * digits)) & 0xF]);
}

void end_line() {
    put('\r');
    put('\n');
    unsigned short written;
    (void)dos::write(standard_output, line, static_cast<unsigned short>(length), written);
    length = 0;
}

// The size of an entry of the file table: DOS 2's, DOS 3.1 to 3.3's, and
// that of DOS 4 and later (FreeDOS and EDR-DOS among them).
unsigned short file_entry_size() {
    if (dos_major_version == 2) return 0x28;
    return dos_major_version == 3 ? 0x35 : 0x3B;
}

}  // namespace

int main() {
    const unsigned long __far* vectors = reinterpret_cast<const unsigned long __far*>(dos::far_memory(0, 0));
    for (unsigned number = 0; number < 256; ++number) {
        put('V');
        put_hex(number, 2);
        put(' ');
        put_hex(vectors[number] >> 16, 4);
        put(':');
        put_hex(vectors[number] & 0xFFFF, 4);
        end_line();
    }

    const unsigned long lists = dos_list_of_lists();
    const dos::Segment lists_segment = static_cast<dos::Segment>(lists >> 16);
    const unsigned short lists_offset = static_cast<unsigned short>(lists);
    dos::Segment block =
        *reinterpret_cast<const dos::Segment __far*>(dos::far_memory(lists_segment, lists_offset - 2));
    for (unsigned i = 0; i < max_blocks; ++i) {
        const dos::MemoryBlockHeader __far* header = dos::block_header(static_cast<dos::Segment>(block + 1));
        put('M');
        put(static_cast<char>(header->kind));
        put(' ');
        put_hex(block, 4);
        put(' ');
        put_hex(header->owner, 4);
        put(' ');
        put_hex(header->size, 4);
        end_line();
        if (header->kind != 'M') break;
        block = static_cast<dos::Segment>(block + header->size + 1);
    }

    unsigned long at =
        *reinterpret_cast<const unsigned long __far*>(dos::far_memory(lists_segment, lists_offset + 4));
    for (unsigned i = 0; i < max_blocks && (at & 0xFFFF) != last_block_offset; ++i) {
        const FileTableBlock __far* table = reinterpret_cast<const FileTableBlock __far*>(at);
        put('F');
        for (unsigned short entry = 0; entry < table->count; ++entry) {
            if (length > sizeof line - 5) {
                end_line();
                put('F');
            }
            put(' ');
            put_hex(table->entries[entry * file_entry_size()], 2);
        }
        end_line();
        at = table->next;
    }
    return 0;
}
