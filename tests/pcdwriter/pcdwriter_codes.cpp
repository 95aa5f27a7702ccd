// Huffman tables, the bit writer, and the bookkeeping of a decoder's bit
// reader. Codes are a canonical prefix code of at most 15 bits followed by a 0
// bit: no code is all ones, a run of ones ends inside the code that started
// it, so concatenated codes never form a sync mark (23 ones and a 0).
#include "pcdwriter.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace pcdwriter {

namespace {

// The stored length adds the closing 0 bit, so every code, left-aligned, fits the 16-bit code
// field.
constexpr int maxinnerlength = 15;  // plus the closing 0 bit: at most 16

// Huffman code lengths for the given counts (all non-zero).
std::vector<int> huffmanlengths(const std::vector<std::uint64_t>& counts)
{
    const std::size_t n = counts.size();
    std::vector<int> lengths(n, 0);
    // With a single symbol, its length stays 0, so its entry becomes just the closing 0 bit:
    // length 1, code 0.
    if (n < 2)
        return lengths;
    struct Node {
        std::uint64_t weight;
        int index;
    };
    auto heavier = [](const Node& a, const Node& b) {
        // The comparator orders by "greater", so the queue pops the lightest node first. Ties go
        // to the lower index, so equal counts always give the same tree and the same lengths.
        return a.weight != b.weight ? a.weight > b.weight : a.index > b.index;
    };
    std::priority_queue<Node, std::vector<Node>, decltype(heavier)> queue(heavier);
    // The n leaves take indices 0 to n-1 and the at most n-1 merged nodes take n upwards. The root
    // keeps -1.
    std::vector<int> parent(2 * n, -1);
    for (std::size_t i = 0; i < n; ++i)
        queue.push({counts[i], int(i)});
    int next = int(n);
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[a.index] = next;
        parent[b.index] = next;
        queue.push({a.weight + b.weight, next++});
    }
    for (std::size_t i = 0; i < n; ++i) {
        int depth = 0;
        // A leaf's code length is the number of parent hops it takes to reach the root.
        for (int node = int(i); parent[node] >= 0; node = parent[node])
            ++depth;
        lengths[i] = depth;
    }
    return lengths;
}

}  // namespace

HuffmanTable buildtable(const std::array<std::uint64_t, 256>& histogram)
{
    std::vector<int> values;
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 256; ++i) {
        if (histogram[i] != 0) {
            values.push_back(i - 128);
            counts.push_back(histogram[i]);
        }
    }
    if (values.empty())
        throw std::invalid_argument("buildtable: empty histogram");

    // Length-limited: halve the counts until the longest code fits.
    std::vector<int> lengths = huffmanlengths(counts);
    // Halving with rounding up keeps every count non-zero, since 1 stays 1, and narrows the gap
    // between rare and common values, so the deepest code shrinks with each pass. For example,
    // counts 1 and 7 become 1 and 4.
    while (*std::max_element(lengths.begin(), lengths.end()) > maxinnerlength) {
        for (std::uint64_t& count : counts)
            count = (count + 1) / 2;
        lengths = huffmanlengths(counts);
    }

    std::vector<int> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Sorting by length, then by value, fixes the canonical order that the code assignment below
    // depends on.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : values[a] < values[b];
    });

    HuffmanTable table;
    table.index.fill(-1);
    std::uint32_t code = 0;
    int previous = lengths[order[0]];
    for (int i : order) {
        // Each step adds 1 and shifts left when the length grows. For lengths 1, 2, 2 this gives
        // inner codes 0, 10 and 11, so the stored codes are 00, 100 and 110.
        code <<= lengths[i] - previous;
        previous = lengths[i];
        HuffmanCode entry;
        entry.length = lengths[i] + 1;
        // The low bits below the inner code are zero, so the bit that follows it is the closing 0.
        entry.code = std::uint16_t(code << (16 - lengths[i]));
        entry.value = std::int8_t(values[i]);
        // The index maps value+128 to the entry's position, and absent values keep -1.
        table.index[values[i] + 128] = int(table.codes.size());
        table.codes.push_back(entry);
        ++code;
    }
    return table;
}

std::vector<std::uint8_t> tablebytes(const std::vector<HuffmanTable>& tables)
{
    std::vector<std::uint8_t> bytes;
    for (const HuffmanTable& table : tables) {
        if (table.codes.empty() || table.codes.size() > 256)
            throw std::invalid_argument("tablebytes: a table holds 1 to 256 entries");
        // Storing the count minus one lets 256 entries fit one byte. Each entry then takes 4
        // bytes: length minus one, the code high byte first, and the value.
        bytes.push_back(std::uint8_t(table.codes.size() - 1));
        for (const HuffmanCode& entry : table.codes) {
            bytes.push_back(std::uint8_t(entry.length - 1));
            bytes.push_back(std::uint8_t(entry.code >> 8));
            bytes.push_back(std::uint8_t(entry.code & 0xFF));
            bytes.push_back(std::uint8_t(entry.value));
        }
    }
    if (bytes.size() > std::size_t(sectorsize))
        throw std::length_error("tablebytes: the tables do not fit one sector");
    return bytes;
}

int tablecapacity(int tablecount)
{
    // Each table costs one count byte plus 4 bytes per entry, and each table is also capped at 256
    // entries.
    return std::min(256 * tablecount, (sectorsize - tablecount) / 4);
}

// --- Bits --------------------------------------------------------------------------

void BitWriter::put(std::uint32_t bits, int count)
{
    if (count <= 0)
        return;
    // Only the low count bits of bits are kept. Earlier bits move up in register_ and fall off its
    // top once they have been emitted.
    register_ = (register_ << count) | (bits & ((std::uint64_t(1) << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
        pending_ -= 8;
        // Whole bytes leave most significant bit first. The casting picks the 8 bits just above
        // the bits still pending.
        bytes_.push_back(std::uint8_t(register_ >> pending_));
    }
}

void BitWriter::align()
{
    if (pending_ != 0)
        put(0, 8 - pending_);
}

std::vector<std::uint8_t> BitWriter::finish()
{
    align();
    // After align pending_ is 0, so clearing register_ leaves the writer empty once bytes_ has
    // been moved out.
    register_ = 0;
    return std::move(bytes_);
}

std::vector<std::uint8_t> BitWriter::bytes() const
{
    std::vector<std::uint8_t> padded = bytes_;
    if (pending_ != 0)
        padded.push_back(std::uint8_t(register_ << (8 - pending_)));
    return padded;
}

void ReadAhead::consume(std::uint64_t bits)
{
    validbits_ -= std::int64_t(bits);
    // The reader refills a byte at a time until it holds more than 24 bits. For example, 32 valid
    // bits minus 10 leaves 22, so one byte is loaded and 30 remain.
    while (validbits_ <= 24) {
        ++bytesloaded_;
        validbits_ += 8;
    }
}

std::vector<std::uint64_t> findsyncs(const std::vector<std::uint8_t>& stream)
{
    std::vector<std::uint64_t> found;
    int ones = 0;
    for (std::size_t byte = 0; byte < stream.size(); ++byte) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((stream[byte] >> bit) & 1) {
                ++ones;
            } else {
                if (ones >= 23)
                    found.push_back(byte * 8 + std::uint64_t(7 - bit) - 23);
                ones = 0;
            }
        }
    }
    return found;
}

}  // namespace pcdwriter
