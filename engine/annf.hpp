// K-d tree over patch features and the approximate nearest-neighbour field
// of a whole work image.
//
// The tree keeps only its leaves: every point knows the range of `order` that
// forms its leaf, and a query scans the leaf of a given candidate point for
// the nearest admissible point (no descent). Admissible means: at least
// `exclusionDistance` rows or columns away from the query, and not on the
// outer border of the image. Besides the plain lists, every finished leaf is
// also stored contiguously, coordinate by coordinate, so that a query
// compares several candidates per vector instruction; each candidate's
// distance is still summed in float over the coordinates in increasing
// order, so the results equal those of a plain scalar scan.
//
// The feature image must be continuous and hold exactly D channels of T
// (the engine uses KDTree<float, 24>; one-channel work images are padded to 24
// channels by the caller, see dominant_transforms.hpp).
#ifndef MORVANE_ENGINE_ANNF_HPP
#define MORVANE_ENGINE_ANNF_HPP

#include "KVEngineInterface.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T, int D>
class KDTree {
    static_assert(std::is_same_v<T, float>, "KDTree is built for float features");

public:
    // Builds the tree over img (continuous, CV_32FC(D); the tree keeps a
    // reference to it). Ranges of more than leafSize points are split at the
    // median of the dimension of largest spread; leafSize must be at least 2.
    // Independent ranges are split on OpenCV's parallel loop; the tree does
    // not depend on the number of threads. cancel is read before every range
    // is split: once it is non-zero the build stops (unfinished leaves stay
    // empty and queries on their points scan nothing). callback (may be null)
    // receives build progress 0..12 once per split, on the calling thread
    // (for the splits of parallel subtrees, once those are done).
    KDTree(std::atomic<int>& cancel, const cv::Mat& img, int leafSize, int exclusion,
           InpaintProgressCallback callback, void* userData);
    ~KDTree();

    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    // Scans the leaf that holds `point` for the admissible candidate nearest
    // to `query` (squared distance in float); replaces best and bestDistance
    // only on a strictly smaller distance, so among equal distances the
    // earlier candidate (and an earlier call) wins.
    void updateDist(int point, const int& query, int& best, double& bestDistance) const;

    // The dimension with the greatest spread (max - min) over positions
    // [first, end) of `order`; the lowest such dimension on ties.
    int getMaxSpreadN(int first, int end) const;

    // Index of the finished leaf holding `point`, -1 when there is none
    // (unfinished leaf or a point outside the image).
    int leafIndex(int point) const;
    // updateDist on a leaf given by leafIndex(); leaf -1 scans nothing.
    void scanLeaf(int leaf, int query, int& best, double& bestDistance) const;
    // The finished leaves, numbered in the order of `order`: how many there
    // are, and the range of `order` that a leaf holds.
    int leafCount() const { return static_cast<int>(leaves_.size()); }
    cv::Point_<int> leafRange(int leaf) const { return cv::Point_<int>(leaves_[leaf].first, leaves_[leaf].end); }

    // Read-only access to the feature vectors by point index.
    class PointTable {
    public:
        const cv::Vec<T, D>& operator[](size_t i) const { return data_[i]; }
        size_t size() const { return size_; }

    private:
        friend class KDTree;
        const cv::Vec<T, D>* data_ = nullptr;
        size_t size_ = 0;
    };

    int height = 0;
    int width = 0;
    int leafSize = 0;
    int exclusionDistance = 0;
    // Per point: [x, y) of its leaf within `order`; (0, 0) until it is finished.
    std::vector<cv::Point_<int> > leafRanges;
    // Per point (row * width + column): its feature vector. A view of the
    // feature image, which the tree keeps referenced, not a copy.
    PointTable points;
    // A permutation of the point indices; every leaf is a contiguous range.
    std::vector<int> order;

private:
    struct Leaf {
        int slot = 0;   // first candidate slot
        int count = 0;  // candidates (points not on the image border)
        int first = 0;  // range of `order`
        int end = 0;
    };
    // Ranges of at most this many points are built as whole subtrees.
    static constexpr int kSubtreeSize = 8192;
    // Ranges of more than this many points spread their own work over threads.
    static constexpr int kParallelRangeSize = 65536;

    using Scratch = std::vector<std::pair<float, int> >;
    int splitRange(int first, int end, Scratch& scratch);
    int splitLarge(int first, int end);
    template <typename OnSplit>
    void buildSubtree(int first, int end, std::atomic<int>& cancel, std::vector<cv::Point_<int> >& leafList,
                      OnSplit onSplit);
    void finishLeaves(std::vector<cv::Point_<int> >& leafList);
    int sortedSpread(int first, int end, bool parallel) const;
    static void bounds(const cv::Vec<T, D>* p, size_t count, cv::Vec<T, D>& lo, cv::Vec<T, D>& hi);
    static int widestDimension(const cv::Vec<T, D>& lo, const cv::Vec<T, D>& hi);

    cv::Vec<T, D>* sorted() const { return reinterpret_cast<cv::Vec<T, D>*>(storage_.get()); }

    cv::Mat features_;
    // While building: the feature vectors in the order of `order`, so that
    // every range is contiguous in memory. Then, leaf by leaf in place: the
    // coordinates of the leaf's candidates, coordinate k of candidate s at
    // storage_[leaf.slot * D + k * leaf.count + s].
    std::unique_ptr<T[]> storage_;
    std::vector<int> leafOfPoint_;
    std::vector<Leaf> leaves_;
    // Per candidate slot: its row, column and point index.
    std::unique_ptr<int[]> slotRow_;
    std::unique_ptr<int[]> slotCol_;
    std::unique_ptr<int[]> slotPoint_;
};

// Orders point indices by one coordinate (NaN after every number, so the
// order stays strict even for broken features).
struct KDTreeComparator {
    KDTreeComparator(const KDTree<float, 24>* tree, int dim) : tree(tree), dim(dim) {}
    bool operator()(int a, int b) const;
    const KDTree<float, 24>* tree;
    int dim;
};

// Appends first .. last - 1 through the (back-inserting) iterator.
template <typename Iterator>
void generate_seq(Iterator out, int first, int last) {
    for (int i = first; i < last; ++i)
        *out++ = i;
}

// Compares positions a and b of `order` by the last split dimension of the
// tree being built; false when no tree is being built.
bool MyCompare(int a, int b);

// The nearest-neighbour field of the whole image of `tree`: for every pixel p,
// in row-major order, the best admissible point among the leaves of p itself,
// of the match of the pixel above moved one row down, and of the match of the
// pixel to the left moved one column right (earlier candidates win ties). A
// pixel without any admissible candidate gets 0 (the top-left pixel, which is
// never a real match). The result is that of one plain scan in that order,
// though the work runs on OpenCV's parallel loop. After each row, callback
// (may be null) receives trunc((row * 0.875 / height + 0.125) * 100) on the
// calling thread. cancel is read before every pixel; returns false, leaving
// `field` untouched, when it was set.
bool computeNearestNeighbourField(const KDTree<float, 24>& tree, std::vector<int>& field,
                                  const std::atomic<int>& cancel, InpaintProgressCallback callback,
                                  void* userData);

#endif
