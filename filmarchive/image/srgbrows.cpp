// 8-bit sRGB rows from an archive picture's rows: the tables of every
// sample and the box filter's taps, made once.
#include "srgbrows.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace filmarchive {

namespace {

// Every output sample from linear light goes through a table with a knot at
// every 1/65535: within a twentieth of an 8-bit step of the exact value.
constexpr int linearsteps = 65535;

// Which source pixels one output pixel of an axis covers, and how much of
// each. Output i covers [i n / m, (i + 1) n / m) of n source pixels; counted
// in m-ths of a pixel every overlap is a whole number and the weights of an
// output pixel add up to exactly n.
struct AxisTaps {
    std::vector<int> first;      // first source pixel of each output pixel
    std::vector<int> count;      // how many
    std::vector<int> start;      // where its weights begin in `weights`
    std::vector<float> weights;  // overlap / n
};

AxisTaps axistaps(int n, int m)
{
    AxisTaps taps;
    const auto size = static_cast<std::size_t>(m);
    taps.first.resize(size);
    taps.count.resize(size);
    taps.start.resize(size);
    const std::int64_t scale = n;
    for (int i = 0; i < m; ++i) {
        const std::int64_t from = std::int64_t{i} * n, to = from + n;  // in m-ths
        const int first = static_cast<int>(from / m);
        const int last = static_cast<int>((to - 1) / m);
        const auto at = static_cast<std::size_t>(i);
        taps.first[at] = first;
        taps.count[at] = last - first + 1;
        taps.start[at] = static_cast<int>(taps.weights.size());
        for (int j = first; j <= last; ++j) {
            const std::int64_t overlap =
                std::min(to, std::int64_t{j + 1} * m) - std::max(from, std::int64_t{j} * m);
            taps.weights.push_back(static_cast<float>(static_cast<double>(overlap) / scale));
        }
    }
    return taps;
}

// The tables below have an entry for every 16-bit sample; with 8 bits those
// above 255 count as 255.
constexpr std::size_t tablesize = 65536;

// Linear light of every possible input sample.
std::vector<float> lineartable(int depth, Encoding encoding)
{
    const int largest = depth == 8 ? 255 : 65535;
    std::vector<float> table(tablesize);
    for (int v = 0; v < int{tablesize}; ++v) {
        const double encoded = std::min(v, largest) / double(largest);
        table[static_cast<std::size_t>(v)] =
            static_cast<float>(encoding == Encoding::Srgb ? srgblinear(encoded) : encoded);
    }
    return table;
}

// The 8-bit sRGB sample of every possible input sample: an sRGB input is
// only rescaled, a linear one goes through the sRGB transfer.
std::vector<std::uint8_t> directtable(int depth, Encoding encoding)
{
    const int largest = depth == 8 ? 255 : 65535;
    std::vector<std::uint8_t> table(tablesize);
    for (int v = 0; v < int{tablesize}; ++v) {
        const double fraction = std::min(v, largest) / double(largest);
        const double encoded = encoding == Encoding::Srgb ? fraction : srgbtransfer(fraction);
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(255 * encoded + 0.5);
    }
    return table;
}

std::vector<std::uint8_t> encodetable()
{
    std::vector<std::uint8_t> table(linearsteps + 1);
    for (int v = 0; v <= linearsteps; ++v)
        table[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(255 * srgbtransfer(v / double(linearsteps)) + 0.5);
    return table;
}

// The tables of every depth and encoding, made once: every picture of a
// run (its thumbnail, its access copy) uses the same ones.
template <typename Table>
const Table& cached(int depth, Encoding encoding, Table (*make)(int, Encoding))
{
    static const std::array<Table, 4> tables = {make(8, Encoding::Srgb), make(8, Encoding::Linear),
                                                make(16, Encoding::Srgb),
                                                make(16, Encoding::Linear)};
    return tables[(depth == 16 ? 2 : 0) + (encoding == Encoding::Linear ? 1 : 0)];
}

}  // namespace

void accesssize(int width, int height, int longedge, int& outwidth, int& outheight)
{
    outwidth = width;
    outheight = height;
    const int longest = std::max(width, height);
    if (longedge <= 0 || longest <= longedge)
        return;
    const auto scaled = [&](int edge) {
        return std::max(1, static_cast<int>(std::lround(double(edge) * longedge / longest)));
    };
    outwidth = width == longest ? longedge : scaled(width);
    outheight = width == longest ? scaled(height) : longedge;
}

struct SrgbRows::State {
    int sourcewidth = 0;
    int width = 0, height = 0;
    // At the same size: the table of every sample.
    const std::vector<std::uint8_t>* direct = nullptr;
    // Smaller: linear light of every sample, the taps of both axes, one
    // source row averaged across, and the sums of the output row being made
    // and of the one after it (a source row at their border counts in both).
    const std::vector<float>* linear = nullptr;
    AxisTaps across, down;
    std::vector<float> row, sum, nextsum;
    int source = 0;  // source rows taken
    int next = 0;    // the output row being made
    std::vector<std::uint8_t> out;
};

SrgbRows::SrgbRows(const PictureShape& source, Encoding encoding, int longedge)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.sourcewidth = source.width;
    accesssize(source.width, source.height, longedge, s.width, s.height);
    const std::size_t outrow = static_cast<std::size_t>(std::max(s.width, 0)) * 3;
    s.out.resize(outrow);
    if (s.width == source.width && s.height == source.height) {
        s.direct = &cached(source.depth, encoding, directtable);
        return;
    }
    s.linear = &cached(source.depth, encoding, lineartable);
    s.across = axistaps(source.width, s.width);
    s.down = axistaps(source.height, s.height);
    s.row.resize(outrow);
    s.sum.assign(outrow, 0.0f);
    s.nextsum.assign(outrow, 0.0f);
}

SrgbRows::~SrgbRows() = default;

int SrgbRows::width() const { return state_->width; }

int SrgbRows::height() const { return state_->height; }

const std::uint8_t* SrgbRows::add(const std::uint16_t* samples)
{
    State& s = *state_;
    if (s.next >= s.height)
        return nullptr;
    const int source = s.source++;
    if (s.direct) {
        std::transform(samples, samples + s.out.size(), s.out.begin(),
                       [&](std::uint16_t v) { return (*s.direct)[v]; });
        ++s.next;
        return s.out.data();
    }
    const std::vector<float>& linear = *s.linear;
    for (std::size_t x = 0; x < static_cast<std::size_t>(s.width); ++x) {
        float r = 0, g = 0, b = 0;
        const float* weight = s.across.weights.data() + s.across.start[x];
        const std::uint16_t* pixel = samples + 3 * std::size_t(s.across.first[x]);
        for (int t = 0; t < s.across.count[x]; ++t, pixel += 3) {
            r += weight[t] * linear[pixel[0]];
            g += weight[t] * linear[pixel[1]];
            b += weight[t] * linear[pixel[2]];
        }
        s.row[3 * x] = r, s.row[3 * x + 1] = g, s.row[3 * x + 2] = b;
    }
    // The weight of this source row in output row y, 0 when it is not one of y's.
    const auto weightin = [&](int y) {
        if (y >= s.height)
            return 0.0f;
        const auto at = static_cast<std::size_t>(y);
        const int k = source - s.down.first[at];
        return k >= 0 && k < s.down.count[at]
                   ? s.down.weights[static_cast<std::size_t>(s.down.start[at] + k)]
                   : 0.0f;
    };
    const float weight = weightin(s.next), nextweight = weightin(s.next + 1);
    for (std::size_t i = 0; i < s.row.size(); ++i) {
        s.sum[i] += weight * s.row[i];
        s.nextsum[i] += nextweight * s.row[i];
    }
    const auto at = static_cast<std::size_t>(s.next);
    if (source != s.down.first[at] + s.down.count[at] - 1)
        return nullptr;
    static const std::vector<std::uint8_t> encode = encodetable();
    for (std::size_t i = 0; i < s.out.size(); ++i) {
        const float clamped = std::clamp(s.sum[i], 0.0f, 1.0f);
        s.out[i] = encode[static_cast<std::size_t>(clamped * linearsteps + 0.5f)];
    }
    std::swap(s.sum, s.nextsum);
    std::fill(s.nextsum.begin(), s.nextsum.end(), 0.0f);
    ++s.next;
    return s.out.data();
}

RgbImage srgbcopy(const RgbImage& image, Encoding encoding, int longedge)
{
    SrgbRows rows({image.width, image.height, image.depth}, encoding, longedge);
    RgbImage out{rows.width(), rows.height(), 8, {}};
    const std::size_t inrow = static_cast<std::size_t>(image.width) * 3;
    out.samples.reserve(static_cast<std::size_t>(out.width) * 3 * std::size_t(out.height));
    for (int y = 0; y < image.height; ++y)
        if (const std::uint8_t* row = rows.add(image.samples.data() + inrow * std::size_t(y)))
            out.samples.insert(out.samples.end(), row, row + std::size_t(out.width) * 3);
    return out;
}

}  // namespace filmarchive
