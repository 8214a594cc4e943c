// Median cut by variance, then a few rounds of k-means. The cut takes the box
// whose colours are furthest from their mean, orders it along its channel of
// most variance and splits where the two halves' total squared error is
// least; k-means then moves each colour to the mean of the bins nearest it,
// which recovers what the axis-aligned cuts give away.
#include "quantize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// An upper limit: the loop in quantiseWith stops sooner once no entry moves or no bin changes its
// entry.
constexpr int32_t KMEANS_ROUNDS = 4;

// A half-open range of Work's order array. The boxes together cover the array without overlap, and
// the error is kept here so that picking the worst box needs no new pass over the bins.
struct Box {
    uint32_t start;
    uint32_t end;
    double error;  // weighted squared distance of the box's bins from its mean
};

struct Work {
    const QuantBin* bins;
    uint32_t binCount;
    uint32_t* order;  // bin indices, grouped by box
    uint8_t* mean;    // each bin's mean colour, red, green, blue
    // Room for the largest palette; zxkQuantise cuts paletteSize to 256 before any box is made.
    Box boxes[256];
    uint32_t boxCount;
};

// Weighted totals that are enough to work out a squared error without a second pass. They can also
// be subtracted, which splitBox uses to get one half from the whole and the other half.
struct Sums {
    double weight, red, green, blue, squares;
};

void addBin(Sums* s, const uint8_t* colour, double weight)
{
    double r = colour[0], g = colour[1], b = colour[2];
    s->weight += weight;
    s->red += weight * r;
    s->green += weight * g;
    s->blue += weight * b;
    s->squares += weight * (r * r + g * g + b * b);
}

double errorOf(const Sums& s)
{
    if (s.weight <= 0)
        return 0;
    // Sum of squares less the squared sum over the weight. Two bins of weight 1 with red 0 and 10
    // give 100 - 10 * 10 / 2 = 50, the same as 25 + 25 around the mean 5. Rounding can bring the
    // result slightly below zero, hence the clamp that follows.
    double e = s.squares - (s.red * s.red + s.green * s.green + s.blue * s.blue) / s.weight;
    return e > 0 ? e : 0;
}

// Works from the bins' rounded means, so the spread of colours inside a single bin does not count.
double boxError(const Work* w, uint32_t start, uint32_t end)
{
    Sums s{};
    for (uint32_t i = start; i < end; ++i)
        addBin(&s, w->mean + 3 * w->order[i], (double)w->bins[w->order[i]].count);
    return errorOf(s);
}

// The channel along which the box's colours vary most.
int32_t widestChannel(const Work* w, const Box& box)
{
    double weight = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (uint32_t i = box.start; i < box.end; ++i) {
        const uint8_t* c = w->mean + 3 * w->order[i];
        double n = (double)w->bins[w->order[i]].count;
        weight += n;
        for (int32_t k = 0; k < 3; ++k) {
            sum[k] += n * c[k];
            squares[k] += n * c[k] * c[k];
        }
    }
    int32_t best = 0;
    double bestVariance = -1;
    for (int32_t k = 0; k < 3; ++k) {
        // Left undivided by the weight, which is the same for all three channels and cannot change
        // their ranking.
        double variance = squares[k] - sum[k] * sum[k] / weight;
        // Starting from -1 with a strict comparison, a tie goes to the earlier channel.
        if (variance > bestVariance) {
            bestVariance = variance;
            best = k;
        }
    }
    return best;
}

// Needs a box of at least two bins and a free slot in boxes. The lower part stays in the box's own
// slot and the upper part is appended.
void splitBox(Work* w, uint32_t which)
{
    Box& box = w->boxes[which];
    int32_t channel = widestChannel(w, box);
    const uint8_t* mean = w->mean;
    std::sort(w->order + box.start, w->order + box.end, [mean, channel](uint32_t a, uint32_t b) {
        uint8_t ca = mean[3 * a + (uint32_t)channel], cb = mean[3 * b + (uint32_t)channel];
        // Equal channel values fall back to the bin index, so the order is fully determined and
        // the same input gives the same cuts.
        return ca != cb ? ca < cb : a < b;
    });
    Sums total{};
    for (uint32_t i = box.start; i < box.end; ++i)
        addBin(&total, mean + 3 * w->order[i], (double)w->bins[w->order[i]].count);
    Sums left{};
    uint32_t bestCut = box.start + 1;
    double bestError = -1;
    // Cuts run from start + 1 to end - 1, so neither half is ever empty. Each step moves one bin
    // to the left half, which keeps the search to a single pass.
    for (uint32_t cut = box.start + 1; cut < box.end; ++cut) {
        addBin(&left, mean + 3 * w->order[cut - 1], (double)w->bins[w->order[cut - 1]].count);
        Sums right{total.weight - left.weight, total.red - left.red, total.green - left.green,
                   total.blue - left.blue, total.squares - left.squares};
        double e = errorOf(left) + errorOf(right);
        if (bestError < 0 || e < bestError) {
            bestError = e;
            bestCut = cut;
        }
    }
    // Built before box.end is overwritten, since it needs the old end. Both errors are summed
    // afresh from the bins instead of taken from the subtracted totals.
    Box upper{bestCut, box.end, boxError(w, bestCut, box.end)};
    box.end = bestCut;
    box.error = boxError(w, box.start, bestCut);
    w->boxes[w->boxCount++] = upper;
}

uint8_t roundedMean(uint64_t sum, uint64_t count)
{
    // Rounds halves up: sum 7 over count 2 gives (7 + 1) / 2 = 4. The count must not be zero.
    uint64_t v = (sum + count / 2) / count;
    return (uint8_t)(v > 255 ? 255 : v);
}

void setEntry(PaletteEntry* e, uint64_t red, uint64_t green, uint64_t blue, uint64_t count)
{
    e->red = roundedMean(red, count);
    e->green = roundedMean(green, count);
    e->blue = roundedMean(blue, count);
    // A fixed value here lets moveToMeans compare whole entries with memcmp.
    e->reserved = 0;
}

// Gives every bin its nearest palette entry; true when any bin changed.
bool assignNearest(const Work* w, const PaletteEntry* palette, uint32_t colours,
                   uint8_t* assignment)
{
    bool changed = false;
    for (uint32_t i = 0; i < w->binCount; ++i) {
        const uint8_t* c = w->mean + 3 * i;
        uint32_t best = 0;
        int32_t bestDistance = INT32_MAX;
        for (uint32_t k = 0; k < colours; ++k) {
            int32_t dr = c[0] - palette[k].red, dg = c[1] - palette[k].green,
                    db = c[2] - palette[k].blue;
            // At most 3 * 255 * 255 = 195075, well within 32 bits.
            int32_t d = dr * dr + dg * dg + db * db;
            // On a tie the lowest index wins, so of two equal entries the later one gets no bins.
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        if (assignment[i] != (uint8_t)best) {
            assignment[i] = (uint8_t)best;
            changed = true;
        }
    }
    return changed;
}

// Moves each entry to the mean of its bins; true when any entry moved.
bool moveToMeans(const Work* w, PaletteEntry* palette, uint32_t colours, const uint8_t* assignment)
{
    // Totals for each entry, added up from the bins' exact sums and not their rounded means, so
    // rounding does not build up over the rounds.
    QuantBin sums[256];
    std::memset(sums, 0, sizeof sums);
    for (uint32_t i = 0; i < w->binCount; ++i) {
        QuantBin& s = sums[assignment[i]];
        s.count += w->bins[i].count;
        s.sumRed += w->bins[i].sumRed;
        s.sumGreen += w->bins[i].sumGreen;
        s.sumBlue += w->bins[i].sumBlue;
    }
    bool moved = false;
    for (uint32_t k = 0; k < colours; ++k) {
        if (sums[k].count == 0)
            continue;  // an entry no bin is nearest keeps its colour
        PaletteEntry e;
        setEntry(&e, sums[k].sumRed, sums[k].sumGreen, sums[k].sumBlue, sums[k].count);
        if (std::memcmp(&e, &palette[k], sizeof e) != 0) {
            palette[k] = e;
            moved = true;
        }
    }
    return moved;
}

int32_t quantiseWith(Work* w, uint32_t paletteSize, PaletteEntry* palette, uint8_t* assignment)
{
    for (uint32_t i = 0; i < w->binCount; ++i) {
        const QuantBin& b = w->bins[i];
        w->order[i] = i;
        // Each bin must hold at least one pixel's count, as roundedMean divides by it.
        w->mean[3 * i] = roundedMean(b.sumRed, b.count);
        w->mean[3 * i + 1] = roundedMean(b.sumGreen, b.count);
        w->mean[3 * i + 2] = roundedMean(b.sumBlue, b.count);
    }
    w->boxes[0] = Box{0, w->binCount, boxError(w, 0, w->binCount)};
    w->boxCount = 1;
    while (w->boxCount < paletteSize) {
        uint32_t worst = 0;
        double worstError = 0;
        for (uint32_t k = 0; k < w->boxCount; ++k) {
            const Box& b = w->boxes[k];
            // A box of one bin cannot be cut, and one with no error gains nothing from it. If
            // neither kind leaves a candidate, worstError stays 0 and the palette ends up with
            // fewer colours than asked for.
            if (b.end - b.start >= 2 && b.error > worstError) {
                worstError = b.error;
                worst = k;
            }
        }
        if (worstError <= 0)
            break;  // every box holds one colour
        splitBox(w, worst);
    }
    uint32_t colours = w->boxCount;
    // Entries past the colours found stay zero.
    std::memset(palette, 0, sizeof(PaletteEntry) * paletteSize);
    for (uint32_t k = 0; k < colours; ++k) {
        uint64_t count = 0, red = 0, green = 0, blue = 0;
        for (uint32_t i = w->boxes[k].start; i < w->boxes[k].end; ++i) {
            const QuantBin& b = w->bins[w->order[i]];
            count += b.count;
            red += b.sumRed;
            green += b.sumGreen;
            blue += b.sumBlue;
        }
        setEntry(&palette[k], red, green, blue, count);
    }
    // assignNearest compares with the old contents, so they must be defined before its first call.
    std::memset(assignment, 0, w->binCount);
    assignNearest(w, palette, colours, assignment);
    // A round ends with assignNearest, or stops before it with the palette unchanged, so the
    // assignment returned always matches the palette returned.
    for (int32_t round = 0; round < KMEANS_ROUNDS; ++round) {
        if (!moveToMeans(w, palette, colours, assignment))
            break;
        if (!assignNearest(w, palette, colours, assignment))
            break;
    }
    return (int32_t)colours;
}

}  // namespace

// Answers the number of colours used, 0 when there are no bins or no palette to fill, or
// FLT_ERR_NOMEM, which leaves palette and assignment untouched. The caller provides paletteSize
// entries, of which at most 256 are written, and one assignment byte a bin.
int32_t zxkQuantise(const QuantBin* bins, uint32_t binCount, uint32_t paletteSize,
                    PaletteEntry* palette, uint8_t* assignment)
{
    if (paletteSize > 256)
        paletteSize = 256;
    if (binCount == 0 || paletteSize == 0) {
        std::memset(palette, 0, sizeof(PaletteEntry) * paletteSize);
        return 0;
    }
    Work w{};
    w.bins = bins;
    w.binCount = binCount;
    w.order = (uint32_t*)std::malloc(sizeof(uint32_t) * binCount);
    w.mean = (uint8_t*)std::malloc(3 * (size_t)binCount);
    int32_t rc = FLT_ERR_NOMEM;
    if (w.order != nullptr && w.mean != nullptr)
        rc = quantiseWith(&w, paletteSize, palette, assignment);
    // Reached also when only one allocation succeeded; free ignores a null pointer.
    std::free(w.mean);
    std::free(w.order);
    return rc;
}
