#include "annf.hpp"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>

namespace {

// The tree being built and its last split dimension, for MyCompare.
KDTree<float, 24>* s_kdtree = nullptr;
// Written by every split, possibly from several build threads at once.
std::atomic<int> s_dimIdx{0};

#if CV_SIMD128
constexpr int kLanes = 4;
#else
constexpr int kLanes = 1;
#endif
// Candidates compared together: four vectors of kLanes.
constexpr int kBlock = 4 * kLanes;

// Progress of the build after each split: 0 .. 12 percent, then silence.
struct BuildProgress {
    int counter = 0;
    void afterSplit(InpaintProgressCallback callback, void* userData) {
        if (counter > 5999)
            return;
        double value;
        if (counter * 2.5e-5 > 0.125) {
            value = 0.125;
            counter += 1;
        } else {
            value = (counter + 1) * 2.5e-5;
            counter += 2;
        }
        if (callback)
            callback(static_cast<int>(value * 100), 0, 0, nullptr, userData);
    }
};

}  // namespace

bool KDTreeComparator::operator()(int a, int b) const {
    const float va = tree->points[a][dim];
    const float vb = tree->points[b][dim];
    return va < vb || (!std::isnan(va) && std::isnan(vb));
}

bool MyCompare(int a, int b) {
    if (s_kdtree == nullptr)
        return false;
    return KDTreeComparator(s_kdtree, s_dimIdx.load(std::memory_order_relaxed))(s_kdtree->order[a], s_kdtree->order[b]);
}

template <typename T, int D>
KDTree<T, D>::KDTree(std::atomic<int>& cancel, const cv::Mat& img, int leafSize_, int exclusion,
                     InpaintProgressCallback callback, void* userData)
    : height(img.rows), width(img.cols), leafSize(leafSize_), exclusionDistance(exclusion) {
    if (!img.isContinuous())
        cv::error(cv::Error::StsAssert, "img.isContinuous()", "KDTree", __FILE__, __LINE__);
    if (img.type() != CV_MAKETYPE(cv::DataType<T>::depth, D))
        cv::error(cv::Error::StsUnsupportedFormat,
                  cv::format("The feature image must have %d float channels (type %d given)", D, img.type()),
                  "KDTree", __FILE__, __LINE__);
    // A range of two points split with a leaf size of 1 gives itself back.
    if (leafSize < 2)
        cv::error(cv::Error::StsOutOfRange, cv::format("Leaf size must be at least 2 (=%d)", leafSize), "KDTree",
                  __FILE__, __LINE__);
    if (img.total() > static_cast<size_t>(INT_MAX))
        cv::error(cv::Error::StsOutOfRange, "Too many points for the k-d tree", "KDTree", __FILE__, __LINE__);

    if constexpr (std::is_same_v<KDTree<T, D>, KDTree<float, 24> >)
        s_kdtree = this;

    const int n = static_cast<int>(img.total());
    features_ = img;
    points.data_ = n > 0 ? img.ptr<cv::Vec<T, D> >() : nullptr;
    points.size_ = static_cast<size_t>(n);
    order.reserve(static_cast<size_t>(n));
    generate_seq(std::back_inserter(order), 0, n);
    leafRanges.assign(static_cast<size_t>(n), cv::Point_<int>(0, 0));
    leafOfPoint_.assign(static_cast<size_t>(n), -1);
    // A spare block at the end: the comparisons of a leaf's last candidates
    // read up to a block past them.
    const size_t spare = kBlock;
    storage_.reset(new T[static_cast<size_t>(n) * D + spare]);
    std::fill(storage_.get() + static_cast<size_t>(n) * D, storage_.get() + static_cast<size_t>(n) * D + spare, T(0));
    if (n > 0) {
        const T* from = img.ptr<T>();
        cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
            std::copy(from + static_cast<size_t>(r.start) * D, from + static_cast<size_t>(r.end) * D,
                      storage_.get() + static_cast<size_t>(r.start) * D);
        }, 16);
    }

    // Every range is split by a function of its own contents alone, so the
    // ranges may be split in any order and on any thread: the tree is the same.
    // The big ranges near the root are split one level at a time (their work
    // spread over threads); once every range is small, whole subtrees are
    // built as independent tasks, each depth first.
    BuildProgress progress;
    auto cancelled = [&cancel] { return cancel.load(std::memory_order_relaxed) != 0; };
    std::vector<cv::Point_<int> > leafList;
    std::vector<cv::Point_<int> > level;
    if (n > 0)
        level.emplace_back(0, n);
    Scratch scratch;
    bool stop = false;
    while (!stop) {
        std::vector<cv::Point_<int> > big;
        std::vector<cv::Point_<int> > next;
        for (const cv::Point_<int>& r : level) {
            if (r.y - r.x <= leafSize) {
                if (r.x < r.y)
                    leafList.push_back(r);
            } else if (r.y - r.x <= kSubtreeSize) {
                next.push_back(r);
            } else {
                big.push_back(r);
            }
        }
        if (big.empty()) {
            level.swap(next);
            break;
        }
        if (big.size() < 4) {
            for (const cv::Point_<int>& r : big) {
                if (cancelled()) {
                    stop = true;
                    break;
                }
                const int mid = splitRange(r.x, r.y, scratch);
                next.emplace_back(r.x, mid + 1);
                next.emplace_back(mid + 1, r.y);
                progress.afterSplit(callback, userData);
            }
        } else {
            std::vector<int> mids(big.size(), -1);
            cv::parallel_for_(cv::Range(0, static_cast<int>(big.size())), [&](const cv::Range& range) {
                Scratch local;
                for (int t = range.start; t < range.end; ++t) {
                    if (cancelled())
                        return;
                    mids[t] = splitRange(big[t].x, big[t].y, local);
                }
            });
            for (size_t t = 0; t < big.size(); ++t) {
                if (mids[t] < 0) {
                    // Not split because of a cancel: the range stays unfinished.
                    stop = true;
                    continue;
                }
                next.emplace_back(big[t].x, mids[t] + 1);
                next.emplace_back(mids[t] + 1, big[t].y);
                if (!cancelled())
                    progress.afterSplit(callback, userData);
            }
        }
        level.swap(next);
        if (cancelled())
            stop = true;
    }

    if (!stop && !level.empty()) {
        if (level.size() == 1) {
            // One subtree: built here, reporting after every split.
            buildSubtree(level[0].x, level[0].y, cancel, leafList, [&] { progress.afterSplit(callback, userData); });
        } else {
            std::vector<std::vector<cv::Point_<int> > > taskLeaves(level.size());
            std::vector<int> taskSplits(level.size(), 0);
            cv::parallel_for_(cv::Range(0, static_cast<int>(level.size())), [&](const cv::Range& range) {
                for (int t = range.start; t < range.end; ++t)
                    buildSubtree(level[t].x, level[t].y, cancel, taskLeaves[t], [&] { ++taskSplits[t]; });
            });
            for (size_t t = 0; t < level.size(); ++t) {
                leafList.insert(leafList.end(), taskLeaves[t].begin(), taskLeaves[t].end());
                for (int k = 0; k < taskSplits[t] && !cancelled(); ++k)
                    progress.afterSplit(callback, userData);
            }
        }
    }
    finishLeaves(leafList);
}

template <typename T, int D>
KDTree<T, D>::~KDTree() {
    if (static_cast<const void*>(s_kdtree) == static_cast<const void*>(this))
        s_kdtree = nullptr;
}

template <typename T, int D>
int KDTree<T, D>::splitLarge(int first, int end) {
    const int count = end - first;
    const int mid = first + count / 2;
    const int dim = sortedSpread(first, end, true);
    s_dimIdx.store(dim, std::memory_order_relaxed);
    cv::Vec<T, D>* range = sorted() + first;
    int* ids = order.data() + first;
    auto less = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };

    std::vector<float> keys(static_cast<size_t>(count));
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            keys[i] = range[i][dim];
    }, 16);
    float median;
    {
        std::vector<float> selection(keys);
        std::nth_element(selection.begin(), selection.begin() + count / 2, selection.end(), less);
        median = selection[count / 2];
    }

    // A stable three-way partition around the median (smaller, equal,
    // greater), over a fixed number of chunks: position mid then holds the
    // median, nothing greater lies before it and nothing smaller after it.
    constexpr int chunks = 16;
    auto chunkStart = [count](int c) { return static_cast<int>(static_cast<long long>(count) * c / chunks); };
    int counts[3][chunks] = {};
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
        for (int c = r.start; c < r.end; ++c)
            for (int i = chunkStart(c); i < chunkStart(c + 1); ++i)
                ++counts[less(keys[i], median) ? 0 : less(median, keys[i]) ? 2 : 1][c];
    });
    int offsets[3][chunks];
    int next = 0;
    for (int part = 0; part < 3; ++part)
        for (int c = 0; c < chunks; ++c) {
            offsets[part][c] = next;
            next += counts[part][c];
        }
    // The new order first; the vectors then follow from the feature image,
    // since sorted()[i] is always points[order[i]].
    std::unique_ptr<int[]> movedIds(new int[static_cast<size_t>(count)]);
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
        for (int c = r.start; c < r.end; ++c) {
            int at[3] = {offsets[0][c], offsets[1][c], offsets[2][c]};
            for (int i = chunkStart(c); i < chunkStart(c + 1); ++i) {
                const int part = less(keys[i], median) ? 0 : less(median, keys[i]) ? 2 : 1;
                movedIds[at[part]++] = ids[i];
            }
        }
    });
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            ids[i] = movedIds[i];
            const T* from = points[static_cast<size_t>(movedIds[i])].val;
            std::copy(from, from + D, range[i].val);
        }
    }, 16);
    return mid;
}

template <typename T, int D>
int KDTree<T, D>::splitRange(int first, int end, Scratch& scratch) {
    // Large ranges are partitioned with work spread over threads; the method
    // depends on the size alone, so the tree never depends on the threads.
    if (end - first > kParallelRangeSize)
        return splitLarge(first, end);
    const int mid = first + (end - first) / 2;
    const int dim = sortedSpread(first, end, false);
    s_dimIdx.store(dim, std::memory_order_relaxed);
    const int count = end - first;
    scratch.resize(static_cast<size_t>(count));
    cv::Vec<T, D>* range = sorted() + first;
    for (int i = 0; i < count; ++i)
        scratch[i] = std::make_pair(range[i][dim], i);
    // The order of KDTreeComparator, on copied keys.
    std::nth_element(scratch.begin(), scratch.begin() + (mid - first), scratch.end(),
                     [](const std::pair<float, int>& a, const std::pair<float, int>& b) {
                         return a.first < b.first || (!std::isnan(a.first) && std::isnan(b.first));
                     });
    // Position i now takes the element at scratch[i].second: apply that
    // permutation to `order` and to the sorted vectors, in place, cycle by
    // cycle. A visited position is marked with -1.
    int* ids = order.data() + first;
    for (int start = 0; start < count; ++start) {
        if (scratch[start].second < 0)
            continue;
        const cv::Vec<T, D> savedVector = range[start];
        const int savedId = ids[start];
        int j = start;
        for (;;) {
            const int from = scratch[j].second;
            scratch[j].second = -1;
            if (from == start) {
                range[j] = savedVector;
                ids[j] = savedId;
                break;
            }
            range[j] = range[from];
            ids[j] = ids[from];
            j = from;
        }
    }
    return mid;
}

template <typename T, int D>
template <typename OnSplit>
void KDTree<T, D>::buildSubtree(int first, int end, std::atomic<int>& cancel, std::vector<cv::Point_<int> >& leafList,
                                OnSplit onSplit) {
    std::deque<int> starts;
    std::deque<int> ends;
    starts.push_back(first);
    ends.push_back(end);
    Scratch scratch;
    while (!starts.empty() && cancel.load(std::memory_order_relaxed) == 0) {
        const int f = starts.back();
        const int e = ends.back();
        starts.pop_back();
        ends.pop_back();
        if (e - f > leafSize) {
            const int mid = splitRange(f, e, scratch);
            starts.push_back(f);
            ends.push_back(mid + 1);
            starts.push_back(mid + 1);
            ends.push_back(e);
            onSplit();
        } else if (f < e) {
            leafList.emplace_back(f, e);
        }
    }
}

template <typename T, int D>
void KDTree<T, D>::finishLeaves(std::vector<cv::Point_<int> >& leafList) {
    // Leaves in the order of `order`, so the layout does not depend on which
    // thread finished which leaf.
    std::sort(leafList.begin(), leafList.end(),
              [](const cv::Point_<int>& a, const cv::Point_<int>& b) { return a.x < b.x; });
    leaves_.resize(leafList.size());
    auto onBorder = [this](int point) {
        const int row = point / width;
        const int col = point % width;
        return !(row > 0 && row < height - 1 && col > 0 && col < width - 1);
    };
    // First the slot counts (points off the image border), then the layout.
    cv::parallel_for_(cv::Range(0, static_cast<int>(leafList.size())), [&](const cv::Range& range) {
        for (int l = range.start; l < range.end; ++l) {
            Leaf& leaf = leaves_[l];
            leaf.count = 0;
            leaf.first = leafList[l].x;
            leaf.end = leafList[l].y;
            for (int i = leafList[l].x; i < leafList[l].y; ++i) {
                const int point = order[i];
                leafRanges[point] = leafList[l];
                leafOfPoint_[point] = l;
                leaf.count += onBorder(point) ? 0 : 1;
            }
        }
    });
    // Each leaf's vectors are rewritten in place, coordinate by coordinate,
    // leaving out the border points: a leaf's range holds enough room.
    const size_t n = order.size();
    const size_t spare = kBlock;
    slotRow_.reset(new int[n + spare]);
    slotCol_.reset(new int[n + spare]);
    slotPoint_.reset(new int[n + spare]);
    std::fill(slotRow_.get() + n, slotRow_.get() + n + spare, 0);
    std::fill(slotCol_.get() + n, slotCol_.get() + n + spare, 0);
    std::fill(slotPoint_.get() + n, slotPoint_.get() + n + spare, 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(leafList.size())), [&](const cv::Range& range) {
        std::vector<cv::Vec<T, D> > copy;
        for (int l = range.start; l < range.end; ++l) {
            Leaf& leaf = leaves_[l];
            leaf.slot = leaf.first;
            copy.assign(sorted() + leaf.first, sorted() + leaf.end);
            T* base = storage_.get() + static_cast<size_t>(leaf.slot) * D;
            int s = 0;
            for (int i = leaf.first; i < leaf.end; ++i) {
                const int point = order[i];
                // Points on the outer border are never admissible: no slot.
                if (onBorder(point))
                    continue;
                slotRow_[leaf.slot + s] = point / width;
                slotCol_[leaf.slot + s] = point % width;
                slotPoint_[leaf.slot + s] = point;
                const cv::Vec<T, D>& p = copy[i - leaf.first];
                for (int k = 0; k < D; ++k)
                    base[static_cast<size_t>(k) * leaf.count + s] = p[k];
                ++s;
            }
        }
    });
}

template <typename T, int D>
void KDTree<T, D>::bounds(const cv::Vec<T, D>* p, size_t count, cv::Vec<T, D>& lo, cv::Vec<T, D>& hi) {
    lo = p[0];
    hi = p[0];
#if CV_SIMD128
    if constexpr (D % 4 == 0) {
        // min(x, lo) is x < lo ? x : lo, max(x, hi) is x > hi ? x : hi: the
        // scalar updates below, four coordinates at a time.
        cv::v_float32x4 l[D / 4];
        cv::v_float32x4 h[D / 4];
        for (int v = 0; v < D / 4; ++v) {
            l[v] = cv::v_load(lo.val + 4 * v);
            h[v] = l[v];
        }
        for (size_t i = 1; i < count; ++i) {
            const float* x = p[i].val;
            for (int v = 0; v < D / 4; ++v) {
                const cv::v_float32x4 xv = cv::v_load(x + 4 * v);
                l[v] = cv::v_min(xv, l[v]);
                h[v] = cv::v_max(xv, h[v]);
            }
        }
        for (int v = 0; v < D / 4; ++v) {
            cv::v_store(lo.val + 4 * v, l[v]);
            cv::v_store(hi.val + 4 * v, h[v]);
        }
        return;
    }
#endif
    for (size_t i = 1; i < count; ++i) {
        for (int k = 0; k < D; ++k) {
            if (p[i][k] < lo[k])
                lo[k] = p[i][k];
            if (p[i][k] > hi[k])
                hi[k] = p[i][k];
        }
    }
}

template <typename T, int D>
int KDTree<T, D>::sortedSpread(int first, int end, bool parallel) const {
    const cv::Vec<T, D>* p = sorted() + first;
    const size_t count = static_cast<size_t>(end - first);
    cv::Vec<T, D> lo;
    cv::Vec<T, D> hi;
    if (!parallel) {
        bounds(p, count, lo, hi);
        return widestDimension(lo, hi);
    }
    // Chunk bounds combined in chunk order, with the same updates as one
    // sequential sweep from the first point.
    constexpr int chunks = 16;
    std::vector<cv::Vec<T, D> > chunkLo(chunks);
    std::vector<cv::Vec<T, D> > chunkHi(chunks);
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) {
            const size_t f = count * c / chunks;
            const size_t e = count * (c + 1) / chunks;
            bounds(p + f, e - f, chunkLo[c], chunkHi[c]);
        }
    });
    lo = chunkLo[0];
    hi = chunkHi[0];
    for (int c = 1; c < chunks; ++c)
        for (int k = 0; k < D; ++k) {
            if (chunkLo[c][k] < lo[k])
                lo[k] = chunkLo[c][k];
            if (chunkHi[c][k] > hi[k])
                hi[k] = chunkHi[c][k];
        }
    return widestDimension(lo, hi);
}

template <typename T, int D>
int KDTree<T, D>::widestDimension(const cv::Vec<T, D>& lo, const cv::Vec<T, D>& hi) {
    int best = 0;
    T bestSpread = hi[0] - lo[0];
    for (int k = 1; k < D; ++k) {
        const T spread = hi[k] - lo[k];
        if (spread > bestSpread) {
            bestSpread = spread;
            best = k;
        }
    }
    return best;
}

template <typename T, int D>
int KDTree<T, D>::getMaxSpreadN(int first, int end) const {
    if (first >= end)
        return 0;
    cv::Vec<T, D> lo = points[order[first]];
    cv::Vec<T, D> hi = lo;
    for (int i = first + 1; i < end; ++i) {
        const cv::Vec<T, D>& p = points[order[i]];
        for (int k = 0; k < D; ++k) {
            if (p[k] < lo[k])
                lo[k] = p[k];
            if (p[k] > hi[k])
                hi[k] = p[k];
        }
    }
    return widestDimension(lo, hi);
}

template <typename T, int D>
int KDTree<T, D>::leafIndex(int point) const {
    if (point < 0 || point >= static_cast<int>(leafOfPoint_.size()))
        return -1;
    return leafOfPoint_[point];
}

template <typename T, int D>
void KDTree<T, D>::updateDist(int point, const int& query, int& best, double& bestDistance) const {
    scanLeaf(leafIndex(point), query, best, bestDistance);
}

// The smallest float not below d: a float x satisfies x >= d exactly when
// x >= floatCeiling(d). DBL_MAX and anything beyond the floats give +inf.
static float floatCeiling(double d) {
    float f = static_cast<float>(d);
    if (static_cast<double>(f) < d)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

template <typename T, int D>
void KDTree<T, D>::scanLeaf(int leafId, int query, int& best, double& bestDistance) const {
    if (leafId < 0 || query < 0 || query >= static_cast<int>(points.size()))
        return;
    const Leaf& leaf = leaves_[leafId];
    if (leaf.count == 0)
        return;
    const float* q = points[query].val;
    const int queryRow = query / width;
    const int queryCol = query % width;
    // Admissible: |row - queryRow| >= e or |col - queryCol| >= e. e is clamped
    // so that the bounds below cannot overflow; beyond the image size every
    // e excludes everything alike.
    const int e = std::clamp(exclusionDistance, 0, std::max(height, width) + 1);
    const float* coords = storage_.get() + static_cast<size_t>(leaf.slot) * D;
    const int* rows = slotRow_.get() + leaf.slot;
    const int* cols = slotCol_.get() + leaf.slot;
    const int* ids = slotPoint_.get() + leaf.slot;
    const int stride = leaf.count;
    alignas(16) float dist[4 * kLanes];
    // A float distance x is below bestDistance exactly when x < threshold.
    float threshold = floatCeiling(bestDistance);
    int bestIndex = -1;

    // Takes the candidates of one block in slot order, as a scalar scan would:
    // only a strictly smaller distance replaces the best.
    auto takeBlock = [&](int s0, int lanes) {
        for (int s = 0; s < lanes; ++s) {
            if (dist[s] < threshold) {
                threshold = dist[s];
                bestIndex = s0 + s;
            }
        }
    };

    int s = 0;
#if CV_SIMD128
    const cv::v_int32x4 rowHi = cv::v_setall_s32(queryRow + e - 1);
    const cv::v_int32x4 rowLo = cv::v_setall_s32(queryRow - e + 1);
    const cv::v_int32x4 colHi = cv::v_setall_s32(queryCol + e - 1);
    const cv::v_int32x4 colLo = cv::v_setall_s32(queryCol - e + 1);
    const cv::v_float32x4 inf = cv::v_setall_f32(std::numeric_limits<float>::infinity());
    const cv::v_float32x4 zero = cv::v_setzero_f32();
    cv::v_float32x4 qv[D];
    for (int k = 0; k < D; ++k)
        qv[k] = cv::v_setall_f32(q[k]);
    // Inadmissible candidates start from +inf, so their sum stays +inf and
    // never wins; the others start from 0 like the scalar sum.
    // Lanes past the leaf's last candidate read neighbouring memory; they are
    // inadmissible too.
    const cv::v_int32x4 lanes(0, 1, 2, 3);
    const cv::v_int32x4 count = cv::v_setall_s32(leaf.count);
    auto start = [&](int slot) {
        const cv::v_int32x4 r = cv::v_load(rows + slot);
        const cv::v_int32x4 c = cv::v_load(cols + slot);
        const cv::v_int32x4 inside = count > (lanes + cv::v_setall_s32(slot));
        const cv::v_int32x4 admissible = ((r > rowHi) | (r < rowLo) | (c > colHi) | (c < colLo)) & inside;
        return cv::v_select(cv::v_reinterpret_as_f32(admissible), zero, inf);
    };
    // NaN distances never win either: read them as +inf.
    auto finish = [&](cv::v_float32x4 acc) { return cv::v_select(acc == acc, acc, inf); };
    // Partial sums only grow (every term is >= 0), so a block whose partial
    // sums all reach the threshold cannot hold a winner. Checked after every
    // eight coordinates.
    auto hopeless = [&](cv::v_float32x4 lowest) {
        return cv::v_check_all(lowest >= cv::v_setall_f32(threshold));
    };
    constexpr int kChunk = 8;
    // Whole blocks of 16 even at the end of the leaf: the lanes past its last
    // candidate are masked out above, and the storage has room to read them.
    for (; s < stride; s += 4 * kLanes) {
        cv::v_float32x4 a0 = start(s), a1 = start(s + 4), a2 = start(s + 8), a3 = start(s + 12);
        if (hopeless(cv::v_min(cv::v_min(a0, a1), cv::v_min(a2, a3))))
            continue;
        const float* base = coords + s;
        bool skip = false;
        for (int k0 = 0; k0 < D; k0 += kChunk) {
            const int k1 = std::min(D, k0 + kChunk);
#pragma GCC unroll 8
            for (int k = k0; k < k1; ++k) {
                const float* ck = base + static_cast<size_t>(k) * stride;
                // c - q squares to exactly (q - c)^2 and needs no register copy.
                const cv::v_float32x4 d0 = cv::v_load(ck) - qv[k];
                const cv::v_float32x4 d1 = cv::v_load(ck + 4) - qv[k];
                const cv::v_float32x4 d2 = cv::v_load(ck + 8) - qv[k];
                const cv::v_float32x4 d3 = cv::v_load(ck + 12) - qv[k];
                a0 = a0 + d0 * d0;
                a1 = a1 + d1 * d1;
                a2 = a2 + d2 * d2;
                a3 = a3 + d3 * d3;
            }
            if (hopeless(cv::v_min(cv::v_min(a0, a1), cv::v_min(a2, a3)))) {
                skip = true;
                break;
            }
        }
        if (skip)
            continue;
        a0 = finish(a0);
        a1 = finish(a1);
        a2 = finish(a2);
        a3 = finish(a3);
        cv::v_store_aligned(dist, a0);
        cv::v_store_aligned(dist + 4, a1);
        cv::v_store_aligned(dist + 8, a2);
        cv::v_store_aligned(dist + 12, a3);
        takeBlock(s, 16);
    }
#else
    for (; s < stride; ++s) {
        const bool admissible = std::abs(rows[s] - queryRow) >= e || std::abs(cols[s] - queryCol) >= e;
        if (!admissible)
            continue;
        float acc = 0.0f;
        for (int k = 0; k < D; ++k) {
            const float d = q[k] - coords[static_cast<size_t>(k) * stride + s];
            acc += d * d;
        }
        dist[0] = acc;
        takeBlock(s, 1);
    }
#endif
    if (bestIndex >= 0) {
        bestDistance = threshold;
        best = ids[bestIndex];
    }
}

template class KDTree<float, 24>;

bool computeNearestNeighbourField(const KDTree<float, 24>& tree, std::vector<int>& field,
                                  const std::atomic<int>& cancel, InpaintProgressCallback callback,
                                  void* userData) {
    const int height = tree.height;
    const int width = tree.width;
    const size_t n = static_cast<size_t>(height) * static_cast<size_t>(width);
    std::vector<int> result(n, 0);
    std::atomic<bool> stopped{false};
    auto cancelled = [&] {
        if (cancel.load(std::memory_order_relaxed) == 0)
            return false;
        stopped = true;
        return true;
    };

    // The candidates of pixel p, in order: its own leaf, the leaf of the match
    // of the pixel above moved down a row, the leaf of the match of the pixel
    // to the left moved right a column. Rescanning a leaf cannot find a
    // strictly nearer point, so a repeated leaf is skipped.
    //
    // The first candidate depends on nothing else: it is found for all pixels
    // at once, leaf by leaf (every point of a leaf queries the same leaf).
    std::vector<int> ownBest(n, 0);
    std::vector<double> ownDistance(n, DBL_MAX);
    cv::parallel_for_(cv::Range(0, tree.leafCount()), [&](const cv::Range& range) {
        for (int l = range.start; l < range.end; ++l) {
            if (cancelled())
                return;
            const cv::Point_<int> r = tree.leafRange(l);
            for (int i = r.x; i < r.y; ++i) {
                const int p = tree.order[i];
                tree.scanLeaf(l, p, ownBest[p], ownDistance[p]);
            }
        }
    });
    if (stopped)
        return false;

    // Then row by row. The second candidate depends only on the finished row
    // above, so the pixels of a row are independent up to there. The third
    // needs the finished left neighbour: each stripe of the row runs its own
    // left-to-right chain, guessing the state left of its first pixel; the
    // row is then finished from left to right, and only pixels whose guessed
    // left leaf proves wrong (near stripe starts, until the chains agree
    // again) are scanned again. The result is exactly that of one plain
    // left-to-right scan.
    struct Pixel {
        int own;
        int above;
        int firstBest;  // best after own and above
        double firstDistance;
        int guessLeaf;  // the left leaf this pixel's chain assumed (-1: none)
        int guessBest;  // best after all three on that assumption
    };
    std::vector<Pixel> row(static_cast<size_t>(width));
    // Short stripes balance the threads; each costs one extra scan and a few
    // rescans where its chain starts.
    const double stripes = std::max(1.0, std::min(48.0, width / 24.0));

    auto firstTwo = [&](int i, int j, Pixel& px) {
        const int p = i * width + j;
        px.own = tree.leafIndex(p);
        int best = ownBest[p];
        double bestDistance = ownDistance[p];
        px.above = -1;
        if (i >= 1) {
            px.above = tree.leafIndex(result[p - width] + width);
            if (px.above != px.own)
                tree.scanLeaf(px.above, p, best, bestDistance);
        }
        px.firstBest = best;
        px.firstDistance = bestDistance;
    };

    for (int i = 0; i < height; ++i) {
        if (cancelled())
            return false;
        cv::parallel_for_(
            cv::Range(0, width),
            [&](const cv::Range& range) {
                int leftBest = 0;
                if (range.start > 0) {
                    Pixel before{};
                    firstTwo(i, range.start - 1, before);
                    leftBest = before.firstBest;
                }
                for (int j = range.start; j < range.end; ++j) {
                    if (cancelled())
                        return;
                    Pixel& px = row[j];
                    firstTwo(i, j, px);
                    px.guessLeaf = -1;
                    px.guessBest = px.firstBest;
                    if (j >= 1) {
                        double distance = px.firstDistance;
                        px.guessLeaf = tree.leafIndex(leftBest + 1);
                        if (px.guessLeaf != px.own && px.guessLeaf != px.above)
                            tree.scanLeaf(px.guessLeaf, i * width + j, px.guessBest, distance);
                    }
                    leftBest = px.guessBest;
                }
            },
            stripes);
        if (stopped)
            return false;
        int* out = result.data() + static_cast<size_t>(i) * width;
        out[0] = row[0].guessBest;
        for (int j = 1; j < width; ++j) {
            if (cancelled())
                return false;
            const Pixel& px = row[j];
            const int left = tree.leafIndex(out[j - 1] + 1);
            if (left == px.guessLeaf) {
                out[j] = px.guessBest;
                continue;
            }
            int best = px.firstBest;
            double bestDistance = px.firstDistance;
            if (left != px.own && left != px.above)
                tree.scanLeaf(left, i * width + j, best, bestDistance);
            out[j] = best;
        }
        if (callback) {
            const double percentage =
                static_cast<double>(static_cast<float>(i)) * 0.875 / height + 0.125;
            callback(static_cast<int>(percentage * 100), 0, 0, nullptr, userData);
        }
    }
    field.swap(result);
    return true;
}
