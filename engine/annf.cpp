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
int s_dimIdx = 0;

#if CV_SIMD128
constexpr int kLanes = 4;
#else
constexpr int kLanes = 1;
#endif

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
    return KDTreeComparator(s_kdtree, s_dimIdx)(s_kdtree->order[a], s_kdtree->order[b]);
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
    if (n > 0) {
        const cv::Vec<T, D>* data = img.ptr<cv::Vec<T, D> >();
        points.assign(data, data + n);
    }
    order.reserve(static_cast<size_t>(n));
    generate_seq(std::back_inserter(order), 0, n);
    leafRanges.assign(static_cast<size_t>(n), cv::Point_<int>(0, 0));
    leafOfPoint_.assign(static_cast<size_t>(n), -1);
    leaves_.reserve(static_cast<size_t>(n / std::max(1, leafSize / 2) + 1));
    coords_.reserve(static_cast<size_t>(n) * D + static_cast<size_t>(n / std::max(1, leafSize / 2) + 1) * D * kLanes);
    slotRow_.reserve(static_cast<size_t>(n));
    slotCol_.reserve(static_cast<size_t>(n));
    slotPoint_.reserve(static_cast<size_t>(n));

    std::deque<int> starts;
    std::deque<int> ends;
    starts.push_back(0);
    ends.push_back(n);
    BuildProgress progress;
    while (!starts.empty() && cancel.load(std::memory_order_relaxed) == 0) {
        const int first = starts.back();
        const int end = ends.back();
        starts.pop_back();
        ends.pop_back();
        if (end - first > leafSize) {
            const int mid = first + (end - first) / 2;
            const int dim = getMaxSpreadN(first, end);
            s_dimIdx = dim;
            std::nth_element(order.begin() + first, order.begin() + mid, order.begin() + end,
                             KDTreeComparator(this, dim));
            starts.push_back(first);
            ends.push_back(mid + 1);
            starts.push_back(mid + 1);
            ends.push_back(end);
            progress.afterSplit(callback, userData);
        } else if (first < end) {
            finishLeaf(first, end);
        }
    }
}

template <typename T, int D>
KDTree<T, D>::~KDTree() {
    if (static_cast<const void*>(s_kdtree) == static_cast<const void*>(this))
        s_kdtree = nullptr;
}

template <typename T, int D>
void KDTree<T, D>::finishLeaf(int first, int end) {
    Leaf leaf;
    leaf.slot = static_cast<int>(slotPoint_.size());
    const int leafId = static_cast<int>(leaves_.size());
    for (int i = first; i < end; ++i) {
        const int point = order[i];
        leafRanges[point] = cv::Point_<int>(first, end);
        leafOfPoint_[point] = leafId;
        const int row = point / width;
        const int col = point % width;
        // Points on the outer border are never admissible: they get no slot.
        if (row > 0 && row < height - 1 && col > 0 && col < width - 1) {
            slotRow_.push_back(row);
            slotCol_.push_back(col);
            slotPoint_.push_back(point);
            ++leaf.count;
        }
    }
    leaf.padded = (leaf.count + kLanes - 1) / kLanes * kLanes;
    for (int s = leaf.count; s < leaf.padded; ++s) {
        slotRow_.push_back(0);
        slotCol_.push_back(0);
        slotPoint_.push_back(0);
    }
    // Padding slots hold +inf, so their distance is never smaller than any.
    const size_t base = coords_.size();
    coords_.resize(base + static_cast<size_t>(leaf.padded) * D, std::numeric_limits<float>::infinity());
    for (int s = 0; s < leaf.count; ++s) {
        const cv::Vec<T, D>& p = points[slotPoint_[leaf.slot + s]];
        for (int k = 0; k < D; ++k)
            coords_[base + static_cast<size_t>(k) * leaf.padded + s] = p[k];
    }
    leaves_.push_back(leaf);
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
int KDTree<T, D>::leafIndex(int point) const {
    if (point < 0 || point >= static_cast<int>(leafOfPoint_.size()))
        return -1;
    return leafOfPoint_[point];
}

template <typename T, int D>
void KDTree<T, D>::updateDist(int point, const int& query, int& best, double& bestDistance) const {
    scanLeaf(leafIndex(point), query, best, bestDistance);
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
    const float* coords = coords_.data() + static_cast<size_t>(leaf.slot) * D;
    const int* rows = slotRow_.data() + leaf.slot;
    const int* cols = slotCol_.data() + leaf.slot;
    const int* ids = slotPoint_.data() + leaf.slot;
    const int stride = leaf.padded;
    alignas(16) float dist[4 * kLanes];

    // Takes the candidates of one block in slot order; the block minimum lets
    // most blocks be skipped without a scalar pass.
    auto takeBlock = [&](int s0, int lanes, float blockMin) {
        if (!(bestDistance > static_cast<double>(blockMin)))
            return;
        for (int s = 0; s < lanes; ++s) {
            if (bestDistance > static_cast<double>(dist[s])) {
                bestDistance = dist[s];
                best = ids[s0 + s];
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
    // Inadmissible candidates and NaN distances read as +inf, which never wins:
    // exactly the outcome of the scalar scan.
    auto finish = [&](cv::v_float32x4 acc, int slot) {
        const cv::v_int32x4 r = cv::v_load(rows + slot);
        const cv::v_int32x4 c = cv::v_load(cols + slot);
        const cv::v_int32x4 admissible = (r > rowHi) | (r < rowLo) | (c > colHi) | (c < colLo);
        const cv::v_float32x4 keep = cv::v_reinterpret_as_f32(admissible) & (acc == acc);
        return cv::v_select(keep, acc, inf);
    };
    for (; s + 4 * kLanes <= stride; s += 4 * kLanes) {
        cv::v_float32x4 a0 = cv::v_setzero_f32(), a1 = a0, a2 = a0, a3 = a0;
        const float* base = coords + s;
        for (int k = 0; k < D; ++k) {
            const cv::v_float32x4 qk = cv::v_setall_f32(q[k]);
            const float* ck = base + static_cast<size_t>(k) * stride;
            const cv::v_float32x4 d0 = qk - cv::v_load(ck);
            const cv::v_float32x4 d1 = qk - cv::v_load(ck + 4);
            const cv::v_float32x4 d2 = qk - cv::v_load(ck + 8);
            const cv::v_float32x4 d3 = qk - cv::v_load(ck + 12);
            a0 = a0 + d0 * d0;
            a1 = a1 + d1 * d1;
            a2 = a2 + d2 * d2;
            a3 = a3 + d3 * d3;
        }
        a0 = finish(a0, s);
        a1 = finish(a1, s + 4);
        a2 = finish(a2, s + 8);
        a3 = finish(a3, s + 12);
        cv::v_store_aligned(dist, a0);
        cv::v_store_aligned(dist + 4, a1);
        cv::v_store_aligned(dist + 8, a2);
        cv::v_store_aligned(dist + 12, a3);
        takeBlock(s, 16, cv::v_reduce_min(cv::v_min(cv::v_min(a0, a1), cv::v_min(a2, a3))));
    }
    for (; s < stride; s += 4) {
        cv::v_float32x4 a0 = cv::v_setzero_f32();
        const float* base = coords + s;
        for (int k = 0; k < D; ++k) {
            const cv::v_float32x4 d0 = cv::v_setall_f32(q[k]) - cv::v_load(base + static_cast<size_t>(k) * stride);
            a0 = a0 + d0 * d0;
        }
        a0 = finish(a0, s);
        cv::v_store_aligned(dist, a0);
        takeBlock(s, 4, cv::v_reduce_min(a0));
    }
#else
    for (; s < stride; ++s) {
        float acc = 0.0f;
        for (int k = 0; k < D; ++k) {
            const float d = q[k] - coords[static_cast<size_t>(k) * stride + s];
            acc += d * d;
        }
        const bool admissible = std::abs(rows[s] - queryRow) >= e || std::abs(cols[s] - queryCol) >= e;
        dist[0] = admissible ? acc : std::numeric_limits<float>::infinity();
        takeBlock(s, 1, dist[0]);
    }
#endif
}

template class KDTree<float, 24>;

bool computeNearestNeighbourField(const KDTree<float, 24>& tree, std::vector<int>& field,
                                  const std::atomic<int>& cancel, InpaintProgressCallback callback,
                                  void* userData) {
    const int height = tree.height;
    const int width = tree.width;
    std::vector<int> result(static_cast<size_t>(height) * static_cast<size_t>(width), 0);
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            if (cancel.load(std::memory_order_relaxed) != 0)
                return false;
            const int p = i * width + j;
            int best = 0;
            double bestDistance = DBL_MAX;
            // Rescanning a leaf already scanned for this pixel cannot find a
            // strictly nearer point, so repeated leaves are skipped.
            const int own = tree.leafIndex(p);
            tree.scanLeaf(own, p, best, bestDistance);
            int above = -1;
            if (i >= 1) {
                above = tree.leafIndex(result[p - width] + width);
                if (above != own)
                    tree.scanLeaf(above, p, best, bestDistance);
            }
            if (j >= 1) {
                const int left = tree.leafIndex(result[p - 1] + 1);
                if (left != own && left != above)
                    tree.scanLeaf(left, p, best, bestDistance);
            }
            result[p] = best;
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
