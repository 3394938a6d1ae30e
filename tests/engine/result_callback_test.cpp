// The per-iteration result composition on small hand-made node graphs.
//
// referenceResult below is a plain implementation of the composition steps
// (float canvas over the whole picture, every step over the whole frame, a
// fresh seam graph each time); the callback's optimised composition (canvas
// in the source type, only the region the node cells and the feathering can
// reach, reused buffers) must deliver exactly its bytes.
#include "photomontage.hpp"
#include "result_callback.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Slots 0 to 59 hold the dominant offsets and slot 60 the identity. makeScene pads or cuts its
// offsets to kLabels - 1 entries and then appends (0, 0), so kIdentity has to stay the last index.
constexpr int kLabels = 61;
constexpr int kIdentity = 60;

// A normal pass's inputs as a driver would hand them to the callback.
struct Scene {
    // The channel count decides whether the scene's colours carry real values: with any count but
    // three they stay zero.
    cv::Mat src;  // full-resolution Lab, any type
    // Both hold 255 or 0 per full-resolution pixel. A hole has knownMask 0 and a protected pixel
    // has allowedMask 0; a pixel can serve as a source when both are nonzero.
    cv::Mat knownMask, allowedMask;
    float scale = 1.0f;
    // One value per reduced pixel. The first two drop to 0 as soon as a single pixel of the cell
    // is 0 in the full mask. shrunkKnown is reducedKnown with the hole grown by two reduced
    // pixels, and it tells inner nodes from outer ones.
    cv::Mat reducedKnown, reducedAllowed, shrunkKnown;
    // The node's index at a reduced pixel, or -1 where there is no node. The same index addresses
    // nodePoints, validity, colours, neighbours and labels, so these five vectors must keep the
    // same length and order.
    cv::Mat_<int> nodeIndexMap;
    std::vector<cv::Point> nodePoints;
    std::vector<cv::Point> labelOffsets;
    std::vector<std::vector<unsigned char> > validity;
    std::vector<std::vector<cv::Vec3f> > colours;  // three-channel sources only
    // Two entries per node, below then right, with -1 for no node. A linked pair is therefore
    // listed once, by its upper or left member.
    std::vector<std::vector<int> > neighbours;
    std::vector<int> labels;

    cv::Size reducedSize() const { return nodeIndexMap.size(); }
};

// Counts the whole steps below s, which is ceil(s) for a positive scale: 1.5625 gives 2, 2.0 gives
// 2 and 250 / 120 gives 3.
int cellSteps(float s) {
    int steps = 0;
    while (static_cast<float>(steps) < s)
        ++steps;
    return steps;
}

// The side of the cell of reduced column (or row) x: ceil(s), except that the
// last cell reaches to the picture's edge.
int cellSide(int x, int reducedLength, int fullLength, float s) {
    const int steps = cellSteps(s);
    if (x != reducedLength - 1)
        return steps;
    // With 256 columns at scale 3 there are 85 cells; the last starts at 252, so its side is 256 -
    // 252 = 4 instead of 3. The maximum covers the opposite case: 126 columns at 1.5625 start the
    // last cell at 125, where 1 pixel is left but the side stays 2. Such a cell runs past the
    // picture, so users of the side must clamp or skip.
    return std::max(steps, fullLength - static_cast<int>(std::lrint(static_cast<float>(x) * s)));
}

// mask: 0 hole, 200 protected, 255 known. offsets: up to 60 dominant offsets
// (padded with (0, 0)); the identity is appended.
Scene makeScene(const cv::Mat& src, const cv::Mat& mask, float scale, std::vector<cv::Point> offsets) {
    // Builds the scene in dependent steps: full masks, reduced masks, the band of nodes around the
    // hole, then for each node its labels, colours and links. The mask must have the size of src,
    // since both are read with the same coordinates.
    Scene sc;
    sc.src = src;
    sc.scale = scale;
    sc.knownMask = mask > 128;
    // Excludes just the values 129 to 220, so a hole counts as allowed and is kept out of the
    // sources by knownMask instead.
    sc.allowedMask = (mask <= 128) | (mask > 220);
    // Rounds to the nearest whole size: 126 x 101 at 1.5625 is 80.64 x 64.64 and becomes 81 x 65.
    // A size rounded up gives a last cell that can overrun the picture, a size rounded down one
    // that has to be widened.
    const cv::Size reduced(static_cast<int>(std::lrint(static_cast<float>(src.cols) / scale)),
                           static_cast<int>(std::lrint(static_cast<float>(src.rows) / scale)));
    // A reduced pixel is a hole (or protected) when any pixel of its
    // full-resolution cell is.
    sc.reducedKnown = cv::Mat(reduced, CV_8UC1, cv::Scalar(255));
    sc.reducedAllowed = cv::Mat(reduced, CV_8UC1, cv::Scalar(255));
    for (int y = 0; y < reduced.height; ++y)
        for (int x = 0; x < reduced.width; ++x) {
            // Cell origins are rounded while the side is ceil(scale), so cells can overlap at
            // fractional scales. At 1.5 the origins are 0, 2, 3, 4 with side 2, and column 3
            // belongs to the second and the third cell; a hole pixel there marks both.
            const int x0 = static_cast<int>(std::lrint(static_cast<float>(x) * scale));
            const int y0 = static_cast<int>(std::lrint(static_cast<float>(y) * scale));
            const int width = cellSide(x, reduced.width, src.cols, scale);
            const int height = cellSide(y, reduced.height, src.rows, scale);
            for (int dy = 0; dy < height; ++dy)
                for (int dx = 0; dx < width; ++dx) {
                    // The last cell may run past the picture; clamping makes it look at the edge
                    // pixel again instead of reading outside the masks.
                    const int fx = std::min(x0 + dx, src.cols - 1), fy = std::min(y0 + dy, src.rows - 1);
                    if (sc.knownMask.at<uchar>(fy, fx) == 0)
                        sc.reducedKnown.at<uchar>(y, x) = 0;
                    if (sc.allowedMask.at<uchar>(fy, fx) == 0)
                        sc.reducedAllowed.at<uchar>(y, x) = 0;
                }
        }
    cv::Mat nodeMask;
    // Two rounds of 3 x 3 erosion grow the hole by two reduced pixels. The default border value
    // counts the outside as known, so the picture's edge itself does not eat into the known area.
    cv::erode(sc.reducedKnown, sc.shrunkKnown, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    // Two more rounds put the edge of the node area four reduced pixels from the hole. The nodes
    // are the hole, an inner band of two pixels and an outer band of two.
    cv::erode(sc.shrunkKnown, nodeMask, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    sc.nodeIndexMap = cv::Mat_<int>(reduced, -1);
    for (int y = 0; y < reduced.height; ++y)
        for (int x = 0; x < reduced.width; ++x)
            if (nodeMask.at<uchar>(y, x) == 0) {
                // The index is taken before the point is appended, so it equals the point's
                // position. Nodes are numbered row by row, and referenceResult depends on that
                // order when it copies in place.
                sc.nodeIndexMap(y, x) = static_cast<int>(sc.nodePoints.size());
                sc.nodePoints.emplace_back(x, y);
            }
    // Ten given offsets take labels 0 to 9, and labels 10 to 59 all become (0, 0). These
    // duplicates of the identity can be chosen by inner nodes over known pixels, while over the
    // hole they are unusable because the source is the hole itself.
    offsets.resize(kLabels - 1, cv::Point(0, 0));
    offsets.emplace_back(0, 0);
    sc.labelOffsets = offsets;
    const cv::Rect reducedRect(cv::Point(0, 0), reduced);
    cv::Mat reducedFloat;
    // Other channel counts leave reducedFloat empty, and the test for that below keeps the node
    // colours at zero instead of reading an empty matrix.
    if (src.channels() == 3) {
        src.convertTo(reducedFloat, CV_32F);
        cv::resize(reducedFloat, reducedFloat, reduced, 0, 0, cv::INTER_AREA);
        // Clears the hole's content, so the colour of what is being removed does not enter the
        // pair costs of the optimiser.
        reducedFloat.setTo(0.0, sc.reducedKnown == 0);
    }
    for (const cv::Point& p : sc.nodePoints) {
        // Inner nodes may take any label whose source is usable. Nodes of the outer band are
        // limited to the identity, which ties the rim of the graph to the picture's own content.
        const bool inner = sc.shrunkKnown.at<uchar>(p) == 0;
        std::vector<unsigned char> v(kLabels, 0);
        std::vector<cv::Vec3f> colours(kLabels, cv::Vec3f(0, 0, 0));
        int start = 0;
        for (int k = 0; k < kLabels; ++k) {
            const cv::Point q = p + offsets[k];
            if (reducedRect.contains(q) && !reducedFloat.empty())
                colours[k] = reducedFloat.at<cv::Vec3f>(q);
            // Colours are stored before this test, so a label can have a real colour and still be
            // forbidden. The optimiser is kept off it by the flag alone.
            if (!reducedRect.contains(q) || !(inner || k == kIdentity))
                continue;
            v[k] = (sc.reducedKnown.at<uchar>(q) != 0 && sc.reducedAllowed.at<uchar>(q) != 0) ? 255 : 0;
            // The last usable label wins, as each hit overwrites the one before. A node over
            // known, allowed pixels therefore starts on the identity, a hole node on its highest
            // usable offset, and a node with no usable label stays on 0 with a flag of 0.
            if (v[k])
                start = k;
        }
        sc.validity.push_back(v);
        sc.colours.push_back(colours);
        sc.labels.push_back(start);
        // Gives -1 outside the reduced image as well as where the map has no node, so the links
        // need no separate edge test.
        auto index = [&](cv::Point q) { return reducedRect.contains(q) ? sc.nodeIndexMap(q) : -1; };
        sc.neighbours.push_back({index(p + cv::Point(0, 1)), index(p + cv::Point(1, 0))});
    }
    return sc;
}

// Every node on a random label that it may use (or its start label when it
// has none); with `blocky` the labels come in 3 x 3 blocks of the reduced
// image so that interior nodes exist.
std::vector<int> randomLabels(const Scene& sc, unsigned seed, bool blocky) {
    // The generator is seeded by the caller, so a seed, a scene and the blocky flag give the same
    // labels on each run.
    std::mt19937 rng(seed);
    std::vector<int> labels = sc.labels;
    // One pick per block, drawn before the nodes are visited, so nodes of a block share the pick
    // however far apart they are in node order.
    std::vector<int> blockChoice(10000);
    for (int& b : blockChoice)
        b = static_cast<int>(rng() % 1000);
    for (size_t j = 0; j < sc.nodePoints.size(); ++j) {
        std::vector<int> usable;
        for (int k = 0; k < kLabels; ++k)
            if (sc.validity[j][k])
                usable.push_back(k);
        if (usable.empty())
            continue;
        const cv::Point p = sc.nodePoints[j];
        // For node (7, 4) the block is (2, 1) and the slot 1 * 97 + 2 = 99. The pick is then taken
        // modulo the number of usable labels, so 7 with three usable labels selects index 1. Two
        // nodes of one block get the same label when their usable lists agree, but may differ
        // otherwise.
        const int pick = blocky ? blockChoice[((p.y / 3) * 97 + p.x / 3) % 10000] : static_cast<int>(rng() % 1000);
        labels[j] = usable[static_cast<size_t>(pick) % usable.size()];
    }
    return labels;
}

// The plain composition: what one call must deliver for `labels`. A seam
// graph of more than refineLimit pixels is not cut: each seam pixel takes its
// first usable candidate, in place in node order.
template <typename T, int cn>
cv::Mat referenceResult(const Scene& sc, const std::vector<int>& labels, size_t refineLimit = SIZE_MAX) {
    using Colour = cv::Vec<float, cn>;
    // Works in two stages. The first builds a Lab canvas, pixel by pixel at scale 1 and through
    // whole-cell copies plus a seam graph at other scales. The second converts it to RGBA and
    // feathers it with the five most used labels. Expected bytes depend on the order of both
    // stages and on the loops that work in place.
    const float s = sc.scale;
    const int rows = sc.src.rows, cols = sc.src.cols;
    cv::Mat original, canvas;
    sc.src.convertTo(original, CV_32F);
    // Starting from a full copy means that pixels no step writes, such as protected ones or those
    // without a usable source, keep what the picture held.
    canvas = original.clone();
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < cols && y < rows; };
    auto prot = [&](int x, int y) { return sc.allowedMask.at<uchar>(y, x) == 0; };
    auto usable = [&](int x, int y) { return sc.knownMask.at<uchar>(y, x) != 0 && !prot(x, y); };
    // Clamping repeats the nearest edge pixel, so a source past the border gives a real colour and
    // not a zero vector.
    auto cx = [&](int x) { return std::clamp(x, 0, cols - 1); };
    auto cy = [&](int y) { return std::clamp(y, 0, rows - 1); };

    if (s == 1.0f) {
        for (size_t j = 0; j < sc.nodePoints.size(); ++j) {
            const cv::Point p = sc.nodePoints[j];
            // A node on a forbidden label is left as it was, so at this scale the hole's own
            // content can remain visible there.
            if (prot(p.x, p.y) || !sc.validity[j][labels[j]])
                continue;
            const cv::Point q = p + sc.labelOffsets[labels[j]];
            // Reads from original and not from canvas, so the node order has no influence at scale
            // 1, unlike in the branch below.
            canvas.at<Colour>(p) = original.at<Colour>(cy(q.y), cx(q.x));
        }
    } else {
        // The candidates of a seam pixel: the node's own offset first, then one full-resolution
        // pixel left, right, up and down of it. The order matters, because the first usable
        // candidate is the start label and, without the cut, the final choice.
        const cv::Point disp[5] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        std::vector<cv::Point> points;
        std::vector<std::vector<Colour> > colours;
        std::vector<std::vector<unsigned char> > validity;
        // Where cells overlap, a pixel is entered in points more than once and the map keeps the
        // last entry, so links lead to that one. The final write loop runs in the same order, so
        // the later entry also has the last word when its label is usable.
        cv::Mat_<int> seamIndex(rows, cols, -1);
        const cv::Size reduced = sc.reducedSize();
        const cv::Rect reducedRect(cv::Point(0, 0), reduced);
        auto origin = [s](int v) { return static_cast<int>(std::lrint(static_cast<float>(v) * s)); };
        // Which nodes are seam nodes, and how many seam pixels they give.
        std::vector<bool> seamNode;
        // The count needs a pass of its own, since the choice between cutting and not cutting is
        // made once for the whole picture, before any pixel is written.
        size_t seamPixels = 0;
        for (size_t j = 0; j < sc.nodePoints.size(); ++j) {
            const cv::Point p = sc.nodePoints[j];
            const int l = labels[j];
            const cv::Point o = sc.labelOffsets[l];
            bool seam = false;
            // A node is interior when all four neighbours are nodes with its own label; a border,
            // a gap in the node map or another label makes it a seam node.
            for (cv::Point d : {cv::Point(0, 1), cv::Point(1, 0), cv::Point(0, -1), cv::Point(-1, 0)}) {
                const cv::Point q = p + d;
                if (!reducedRect.contains(q) || sc.nodeIndexMap(q) < 0 || labels[sc.nodeIndexMap(q)] != l)
                    seam = true;
            }
            // A second way to become a seam node: one hole or protected pixel in the source cell
            // is enough. Otherwise the whole-cell copy, which checks no source pixel, would spread
            // it.
            const int width = cellSide(p.x, reduced.width, cols, s), height = cellSide(p.y, reduced.height, rows, s);
            for (int dy = 0; dy < height; ++dy)
                for (int dx = 0; dx < width; ++dx)
                    if (!usable(cx(origin(p.x + o.x) + dx), cy(origin(p.y + o.y) + dy)))
                        seam = true;
            seamNode.push_back(seam);
            // Applies the same conditions as the loop that fills points, so the count equals the
            // number of graph nodes the refinement would create.
            for (int dy = 0; seam && dy < height; ++dy)
                for (int dx = 0; dx < width; ++dx)
                    if (inside(origin(p.x) + dx, origin(p.y) + dy) && !prot(origin(p.x) + dx, origin(p.y) + dy))
                        ++seamPixels;
        }
        const bool refine = seamPixels <= refineLimit;
        for (size_t j = 0; j < sc.nodePoints.size(); ++j) {
            const cv::Point p = sc.nodePoints[j];
            const cv::Point o = sc.labelOffsets[labels[j]];
            const bool seam = seamNode[j];
            const int x0 = origin(p.x), y0 = origin(p.y);
            const int sx0 = origin(p.x + o.x), sy0 = origin(p.y + o.y);
            const int width = cellSide(p.x, reduced.width, cols, s), height = cellSide(p.y, reduced.height, rows, s);
            for (int dy = 0; dy < height; ++dy)
                for (int dx = 0; dx < width; ++dx) {
                    const int tx = x0 + dx, ty = y0 + dy;
                    if (!inside(tx, ty) || prot(tx, ty))
                        continue;
                    if (!seam) {
                        // Reads the canvas as earlier nodes have left it, so a source inside the
                        // node band may already hold a copied colour. Running the nodes in another
                        // order, or reading original, would change the bytes.
                        canvas.at<Colour>(ty, tx) = canvas.at<Colour>(cy(sy0 + dy), cx(sx0 + dx));
                        continue;
                    }
                    if (!refine) {
                        // Without the cut a pixel is written at once, and later nodes can pick up
                        // the result. If none of the five candidates is usable, it keeps its
                        // colour.
                        for (int k = 0; k < 5; ++k) {
                            const int px = sx0 + dx + disp[k].x, py = sy0 + dy + disp[k].y;
                            if (inside(px, py) && usable(px, py)) {
                                canvas.at<Colour>(ty, tx) = canvas.at<Colour>(py, px);
                                break;
                            }
                        }
                        continue;
                    }
                    seamIndex(ty, tx) = static_cast<int>(points.size());
                    points.emplace_back(tx, ty);
                    std::vector<Colour> c(5);
                    std::vector<unsigned char> v(5);
                    // Candidate colours are frozen here, after the copies of earlier nodes but
                    // before those of later ones. Seam pixels themselves are written after the
                    // optimisation, so no candidate sees the outcome of the cut.
                    for (int k = 0; k < 5; ++k) {
                        const int px = sx0 + dx + disp[k].x, py = sy0 + dy + disp[k].y;
                        c[k] = canvas.at<Colour>(cy(py), cx(px));
                        // The colour above is read at a clamped position, but the flag tests the
                        // true one. A candidate past the border thus has a colour for the cost and
                        // can still not be selected.
                        v[k] = inside(px, py) && usable(px, py) ? 255 : 0;
                    }
                    colours.push_back(c);
                    validity.push_back(v);
                }
        }
        std::vector<std::vector<int> > links;
        std::vector<int> seamLabels;
        for (size_t j = 0; j < points.size(); ++j) {
            const cv::Point p = points[j];
            links.push_back({p.y + 1 < rows ? seamIndex(p.y + 1, p.x) : -1,
                             p.x + 1 < cols ? seamIndex(p.y, p.x + 1) : -1});
            // Starts on the first usable candidate, or on 0 when there is none; the flag of label
            // 0 is then 0 as well, which the write loop uses to leave the pixel alone.
            const auto first = std::find(validity[j].begin(), validity[j].end(), 255);
            seamLabels.push_back(first == validity[j].end() ? 0 : static_cast<int>(first - validity[j].begin()));
        }
        // The optimiser raises a cv::Exception for an empty node list, so a picture without seam
        // pixels has to skip it.
        if (!points.empty()) {
            gcoptimization::Photomontage<Colour> optimiser(colours, validity, links, seamLabels);
            // A quiet descent without a callback: seamLabels is changed in place and runs to the
            // end with nothing delivered in between.
            optimiser.gradientDescent(true, nullptr);
        }
        for (size_t j = 0; j < points.size(); ++j)
            if (validity[j][seamLabels[j]] != 0)
                canvas.at<Colour>(points[j]) = colours[j][seamLabels[j]];
    }

    cv::Mat out, rgb, rgba;
    // Rounding back to the source type happens once, after all copies. These only move values that
    // came from the source, so a canvas kept in the source type can give the same bytes.
    canvas.convertTo(out, sc.src.type());
    cv::cvtColor(out, rgb, cv::COLOR_Lab2RGB);
    // Float conversion yields RGB from 0 to 1, which has to be stretched to 0 to 255; 8-bit
    // results are already bytes.
    if (rgb.depth() == CV_32F)
        rgb.convertTo(rgb, CV_8U, 255.0);
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);

    // The five most used labels, ties to the lower label.
    std::vector<int> count(kLabels, 0);
    for (int l : labels)
        ++count[l];
    std::vector<int> order(kLabels);
    std::iota(order.begin(), order.end(), 0);
    // The label comparison makes the order total, so the result of std::sort does not depend on
    // how it treats equal counts.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return count[a] != count[b] ? count[a] > count[b] : a < b; });
    const cv::Size reducedSize = sc.reducedSize();
    // Five interleaved channels, one for each of the top labels, hold 255 where a node uses that
    // label. Blurring them turns hard label regions into weights that overlap at their borders.
    cv::Mat top = cv::Mat::zeros(reducedSize, CV_8UC(5));
    for (size_t j = 0; j < sc.nodePoints.size(); ++j)
        for (int k = 0; k < 5; ++k)
            top.ptr<uchar>(sc.nodePoints[j].y)[sc.nodePoints[j].x * 5 + k] =
                (count[order[k]] > 0 && labels[j] == order[k]) ? 255 : 0;
    // The side t of a square of equal area sets the blur: for 300 x 200, t is 244, 244 * 51 / 2048
    // is 6 in whole numbers and the kernel is 13. The form 2 * n + 1 keeps it odd, as GaussianBlur
    // requires, and at least 1.
    const int t = static_cast<int>(std::sqrt(static_cast<double>(reducedSize.area())));
    const int f = 2 * (t * 51 / 2048) + 1;
    cv::Mat knownBlur;
    cv::GaussianBlur(top, top, cv::Size(f, f), f, 0, cv::BORDER_DEFAULT);
    cv::GaussianBlur(sc.reducedKnown, knownBlur, cv::Size(f, f), f, 0, cv::BORDER_DEFAULT);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            // The minimum is needed when the reduced size was rounded down: at 256 columns and
            // scale 3, pixel 255 maps to 85, but the last reduced column is 84.
            const int ry = std::min(static_cast<int>(static_cast<float>(j) / s), reducedSize.height - 1);
            const int rx = std::min(static_cast<int>(static_cast<float>(i) / s), reducedSize.width - 1);
            const uchar* w = top.ptr<uchar>(ry) + rx * 5;
            // Out of reach of the blurred labels the composed pixel is final, and a protected
            // pixel is skipped whatever its weights are.
            if (w[0] + w[1] + w[2] + w[3] + w[4] == 0 || prot(i, j))
                continue;
            for (int c = 0; c < 3; ++c) {
                const int m = knownBlur.at<uchar>(ry, rx);
                // The pixel's own colour counts once the blurred known mask exceeds one half: 128
                // gives weight 0, 200 gives 144 and 255 gives 254. Deep in the hole just the label
                // sources remain.
                int weight = std::max(2 * m - 256, 0);
                // The blend works in place on rgba, so sources above or to the left are already
                // blended while the others are not. The row-by-row order is part of the expected
                // bytes.
                int acc = rgba.at<cv::Vec4b>(j, i)[c] * weight;
                for (int k = 0; k < 5; ++k) {
                    if (w[k] == 0)
                        continue;
                    const cv::Point o = sc.labelOffsets[order[k]];
                    // The cast drops the fraction towards zero, whereas cell origins are rounded:
                    // an offset of -9 at scale 1.5 is -13.5 and becomes -13 here.
                    const int sj = j + static_cast<int>(static_cast<float>(o.y) * s);
                    const int si = i + static_cast<int>(s * static_cast<float>(o.x));
                    // A source outside the picture or on a protected pixel is dropped together
                    // with its weight, so the rest still forms a true average.
                    if (!inside(si, sj) || prot(si, sj))
                        continue;
                    acc += rgba.at<cv::Vec4b>(sj, si)[c] * w[k];
                    weight += w[k];
                }
                // With own value 50 at weight 144 and a source of 90 at weight 56, the sum is
                // 12240 and 12240 / 200 gives 61, the fraction cut off. If no weight is left, the
                // division is skipped and the composed value stays.
                if (weight != 0)
                    rgba.at<cv::Vec4b>(j, i)[c] = static_cast<uchar>(acc / weight);
            }
        }
    return rgba;
}

// What the application's callback saw.
struct Recorder {
    // A plain pointer to the parameter object of the same Harness; record uses it to request the
    // cancel from inside a delivery.
    inpaintParameter* parameter = nullptr;
    std::vector<cv::Mat> pictures;
    std::vector<int> codes;
    // The default -1 matches no count, because the comparison follows the push and starts at 1.
    int cancelAtDelivery = -1;  // set cancelRequested while delivery k (1-based) is handled
};

void record(int code, int width, int height, void* rgba, void* userData) {
    Recorder* r = static_cast<Recorder*>(userData);
    r->codes.push_back(code);
    // The Mat header only wraps the delivered memory. The clone is what lets earlier pictures
    // survive, since the callback reuses its buffers from call to call.
    r->pictures.push_back(cv::Mat(height, width, CV_8UC4, rgba).clone());
    if (static_cast<int>(r->pictures.size()) == r->cancelAtDelivery)
        r->parameter->cancelRequested.store(1);
}

// Ties a parameter object to a recorder through pointers in both directions. A copied or moved
// Harness would still point into the old one, so the tests create it in place and declare it
// before the callback that uses it.
struct Harness {
    inpaintParameter parameter;
    Recorder recorder;
    Harness() {
        recorder.parameter = &parameter;
        parameter.userData = &recorder;
    }
};

// The labels go in by reference: tests overwrite the vector between calls and expect the next
// delivery to follow. It has to outlive the callback, and the same holds for the Harness, whose
// parameter address is passed on.
template <typename T, unsigned cn>
std::unique_ptr<retouch::IterationResultCallback<T, cn> > makeCallback(const Scene& sc, std::vector<int>& labels,
                                                                       Harness& h) {
    return std::make_unique<retouch::IterationResultCallback<T, cn> >(
        labels, sc.validity, sc.nodePoints, sc.nodeIndexMap, sc.labelOffsets, sc.src, sc.knownMask, sc.allowedMask,
        sc.reducedKnown, sc.scale, &h.parameter, record);
}

// A textured 8-bit Lab picture (from a random-ish RGB picture).
cv::Mat texturedLab(cv::Size size, unsigned seed) {
    // Two channels follow formulas and the third is random, so neighbouring pixels differ and a
    // copy from a wrong offset shows up in the byte comparison. The seed fixes the picture.
    cv::Mat rgb(size, CV_8UC3);
    std::mt19937 rng(seed);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x * 7 + y * 3) % 256),
                                                static_cast<uchar>((x * x + 5 * y) % 256),
                                                static_cast<uchar>(rng() % 256));
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    return lab;
}

cv::Mat uniformLab(cv::Size size, cv::Vec3b rgbColour) {
    cv::Mat rgb(size, CV_8UC3, cv::Scalar(rgbColour[0], rgbColour[1], rgbColour[2]));
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    return lab;
}

// Sends a single pixel through the same OpenCV conversion as the picture, so the comparison colour
// has the same rounding.
cv::Vec4b rgbaOfLab(cv::Vec3b lab) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(lab[0], lab[1], lab[2])), rgb;
    cv::cvtColor(one, rgb, cv::COLOR_Lab2RGB);
    const cv::Vec3b c = rgb.at<cv::Vec3b>(0, 0);
    return cv::Vec4b(c[0], c[1], c[2], 255);
}

// Offsets in reduced pixels, so their reach in the picture grows with the scale: (20, 0) moves 40
// columns at scale 2. They point in several directions so that holes at an edge or beside a
// protected block still find sources.
std::vector<cv::Point> someOffsets() {
    return {{0, -12}, {12, 0}, {-12, 0}, {0, 12}, {9, -9}, {-9, 9}, {14, 3}, {-3, -14}, {20, 0}, {0, -20}};
}

// mask with a hole rectangle and an optional protected rectangle.
cv::Mat makeMask(cv::Size size, cv::Rect hole, cv::Rect protect = cv::Rect()) {
    // The hole is drawn last and wins where the rectangles overlap. Both are cut to the picture
    // first, so a caller may let a rectangle run over the edge or leave the protected one empty.
    cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
    mask(protect & cv::Rect(cv::Point(0, 0), size)).setTo(200);
    mask(hole & cv::Rect(cv::Point(0, 0), size)).setTo(0);
    return mask;
}

::testing::AssertionResult equalBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return ::testing::AssertionFailure() << "size or type differs";
    int differing = 0;
    cv::Point first(-1, -1);
    // The increment sits in the condition behind the inequality, so each differing pixel is
    // counted while just the first one is kept for the message.
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<cv::Vec4b>(y, x) != b.at<cv::Vec4b>(y, x) && differing++ == 0)
                first = cv::Point(x, y);
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, first at " << first << ": "
                                         << a.at<cv::Vec4b>(first) << " vs " << b.at<cv::Vec4b>(first);
}

// ---------------------------------------------------------------------------

struct CompositionCase {
    // Also becomes part of the test's name, where GoogleTest accepts letters and digits but no
    // point, hence spellings such as scale1_5.
    const char* name;
    cv::Size size;
    float scale;
    cv::Rect hole;
    cv::Rect protect;
    size_t refineLimit = SIZE_MAX;  // seam graphs above it are not cut
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const CompositionCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompositionMatchesReference : public ::testing::TestWithParam<CompositionCase> {};

// Several deliveries in a row (buffers reused) with changing labellings, at
// scale 1 and at whole and fractional scales, holes at the edges, protected
// blocks beside the hole: every delivery is exactly the reference's bytes.
TEST_P(CompositionMatchesReference, EveryDeliveryHasTheReferenceBytes) {
    const CompositionCase& c = GetParam();
    const cv::Mat src = texturedLab(c.size, 7);
    Scene sc = makeScene(src, makeMask(c.size, c.hole, c.protect), c.scale, someOffsets());
    ASSERT_FALSE(sc.nodePoints.empty());
    Harness h;
    // The callback is tied to this vector, so each round assigns new contents to it and does not
    // build a new callback; stale data in reused buffers would then show as differing bytes.
    std::vector<int> labels = sc.labels;
    auto callback = makeCallback<uchar, 3>(sc, labels, h);
    if (c.refineLimit != SIZE_MAX)
        callback->limitRefinedSeamPixels(c.refineLimit);
    // Guards the cases with a limit: had the cut and the plain choice given the same bytes in all
    // three rounds, the case would pass even if the limit were ignored.
    bool uncutDiffers = false;
    for (unsigned round = 0; round < 3; ++round) {
        // Round 0 uses the start labels, round 1 blocks of 3 x 3 nodes that produce interior
        // cells, and round 2 scattered labels that turn nearly everything into seams.
        labels = round == 0 ? sc.labels : randomLabels(sc, round, round == 1);
        ASSERT_TRUE((*callback)());
        ASSERT_EQ(h.recorder.pictures.size(), round + 1);
        const cv::Mat expected = referenceResult<uchar, 3>(sc, labels, c.refineLimit);
        EXPECT_TRUE(equalBytes(h.recorder.pictures.back(), expected)) << c.name << " round " << round;
        if (c.refineLimit != SIZE_MAX)
            uncutDiffers = uncutDiffers || !equalBytes(expected, referenceResult<uchar, 3>(sc, labels));
    }
    if (c.refineLimit != SIZE_MAX) {
        EXPECT_TRUE(uncutDiffers) << c.name << ": the cut and the uncut seams must differ for the case to tell them apart";
    }
}

// The two Wide cases reduce to 300 x 200, where the feather kernel is 13, against 3 for the 90 x
// 70 case. The fractional scales give overlapping cells, and the far-edge cases a last cell that
// is wider or taller than the rest.
INSTANTIATE_TEST_SUITE_P(
    Scales, CompositionMatchesReference,
    ::testing::Values(CompositionCase{"scale1", {90, 70}, 1.0f, {30, 25, 14, 12}, {46, 20, 8, 20}},
                      CompositionCase{"scale1BottomRight", {80, 60}, 1.0f, {66, 48, 14, 12}, {}},
                      CompositionCase{"scale1Wide", {300, 200}, 1.0f, {140, 90, 30, 20}, {180, 80, 12, 50}},
                      CompositionCase{"scale1_5Wide", {450, 300}, 1.5f, {200, 130, 40, 30}, {250, 120, 16, 60}},
                      CompositionCase{"scale2", {160, 120}, 2.0f, {60, 50, 30, 24}, {92, 40, 16, 40}},
                      CompositionCase{"scale1_25", {150, 125}, 1.25f, {70, 60, 20, 16}, {}},
                      CompositionCase{"scale1_5625Edge", {126, 101}, 1.5625f, {100, 80, 26, 21}, {80, 70, 10, 31}},
                      CompositionCase{"scale2_5TopLeft", {200, 150}, 2.5f, {0, 0, 30, 22}, {}},
                      CompositionCase{"scale2_0833", {250, 200}, 250.0f / 120.0f, {90, 70, 40, 30}, {140, 60, 10, 60}},
                      // 256 / 3 rounds to 85 cells of 3: the last one reaches one column further.
                      CompositionCase{"scale3FarRightEdge", {256, 144}, 3.0f, {200, 40, 56, 50}, {150, 30, 10, 60}},
                      CompositionCase{"scale3FarBottomEdge", {144, 256}, 3.0f, {40, 200, 50, 56}, {}},
                      CompositionCase{"scale4_5FarCorner", {388, 227}, 4.5f, {300, 170, 88, 57}, {}},
                      // Seam graphs above the limit take their first usable candidates.
                      CompositionCase{"scale2_5Uncut", {200, 150}, 2.5f, {60, 50, 40, 30}, {110, 40, 10, 50}, 50},
                      CompositionCase{"scale3FarEdgesUncut", {256, 144}, 3.0f, {200, 100, 56, 44}, {}, 100}),
    [](const ::testing::TestParamInfo<CompositionCase>& info) { return std::string(info.param.name); });

// On a uniform picture every fill comes from the one background colour, so
// the whole delivery is that colour, except the protected block, which keeps
// its own. A read past the edge that gave the zero vector would show Lab
// zero; a copy or blend of a protected pixel would show its colour.
TEST(ResultComposition, UniformBackgroundFillsHoleAndKeepsProtectedBlock) {
    struct Case {
        cv::Size size;
        float scale;
    };
    // 256 x 144 and 2560 x 1440 (and their portraits) at scale 3: the last
    // reduced column (row) must reach the picture's last column (row), which
    // 85 (853) cells of 3 miss.
    for (const Case& c : {Case{{80, 60}, 1.0f}, Case{{126, 101}, 1.5625f}, Case{{160, 120}, 2.0f},
                          Case{{256, 144}, 3.0f}, Case{{144, 256}, 3.0f}, Case{{2560, 1440}, 3.0f},
                          Case{{1440, 2560}, 3.0f}}) {
        const cv::Vec3b background(90, 140, 60), object(250, 20, 20), block(10, 200, 240);
        cv::Mat rgb(c.size, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
        // The hole reaches the right and bottom edges; the block sits beside it.
        const cv::Rect hole(c.size.width * 3 / 4, c.size.height * 3 / 4, c.size.width, c.size.height);
        const cv::Rect protect(c.size.width / 2, c.size.height / 2, c.size.width / 6, c.size.height / 2);
        // The hole is filled with a colour that occurs nowhere else, so any pixel copied from it
        // would stand out against the background.
        rgb(hole & cv::Rect(cv::Point(0, 0), c.size)).setTo(cv::Scalar(object[0], object[1], object[2]));
        rgb(protect).setTo(cv::Scalar(block[0], block[1], block[2]));
        cv::Mat lab;
        cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
        Scene sc = makeScene(lab, makeMask(c.size, hole, protect), c.scale, {{0, -16}, {-20, 0}, {-16, -16}});
        Harness h;
        std::vector<int> labels = sc.labels;
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        for (unsigned round = 0; round < 3; ++round) {
            labels = round == 0 ? sc.labels : randomLabels(sc, round, round == 1);
            ASSERT_TRUE((*callback)());
            const cv::Mat& out = h.recorder.pictures.back();
            cv::Mat expected;
            // The expectation goes through the same Lab round trip as the delivery, because 8-bit
            // Lab need not return the original RGB bytes. Pixel (0, 0) is background in each case,
            // as hole and block start at half the picture or later.
            cv::cvtColor(lab, expected, cv::COLOR_Lab2RGB);
            cv::cvtColor(expected, expected, cv::COLOR_RGB2RGBA);
            const cv::Vec4b backgroundOut = expected.at<cv::Vec4b>(0, 0);
            // The mask is nonzero everywhere but on the protected block, so this paints background
            // over the hole and leaves the block's converted colour.
            expected.setTo(backgroundOut, sc.allowedMask);
            EXPECT_TRUE(equalBytes(out, expected)) << "scale " << c.scale << " round " << round;
        }
    }
}

// Nodes left on labels whose source lies outside the image (or in the hole)
// must not show the zero vector, whatever the scale.
TEST(ResultComposition, NoLabZeroEvenForUnusableLabels) {
    // The colour that a zero vector on the Lab canvas would turn into; the uniform background is
    // chosen so that it differs from it.
    const cv::Vec4b labZero = rgbaOfLab(cv::Vec3b(0, 0, 0));
    for (float scale : {1.0f, 1.5625f, 2.0f}) {
        const cv::Size size(static_cast<int>(80 * scale), static_cast<int>(60 * scale));
        const cv::Mat src = uniformLab(size, cv::Vec3b(200, 180, 120));
        const cv::Rect hole(size.width - size.width / 5, size.height - size.height / 5, size.width, size.height);
        Scene sc = makeScene(src, makeMask(size, hole), scale, {{300, 300}, {0, 1}, {1, 0}, {-400, 0}});
        Harness h;
        // Labels are set without regard to the validity flags. The four offsets in use lead far
        // outside on two sides or move by one reduced pixel, which from most of the hole lands in
        // the hole again.
        std::vector<int> labels(sc.nodePoints.size());
        for (size_t j = 0; j < labels.size(); ++j)
            labels[j] = static_cast<int>(j % 4);  // far outside, into the hole, past the edge
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        ASSERT_TRUE((*callback)());
        const cv::Mat& out = h.recorder.pictures.back();
        int zeros = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x)
                zeros += out.at<cv::Vec4b>(y, x) == labZero;
        EXPECT_EQ(zeros, 0) << "scale " << scale;
        EXPECT_TRUE(equalBytes(out, referenceResult<uchar, 3>(sc, labels))) << "scale " << scale;
    }
}

// Pixels marked protected are delivered exactly as given, whatever labels
// the nodes over them carry.
TEST(ResultComposition, ProtectedPixelsAreDeliveredAsGiven) {
    for (float scale : {1.0f, 2.0f, 1.25f}) {
        const cv::Size size(static_cast<int>(96 * scale), static_cast<int>(72 * scale));
        const cv::Mat src = texturedLab(size, 3);
        const cv::Rect hole(size.width / 3, size.height / 3, size.width / 4, size.height / 4);
        // Protected ring right around the hole, inside the node band.
        cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
        // The ring is drawn as one larger rectangle and the hole is cut out of it afterwards; the
        // other order would protect the hole as well.
        mask(cv::Rect(hole.x - 6, hole.y - 6, hole.width + 12, hole.height + 12)).setTo(200);
        mask(hole).setTo(0);
        Scene sc = makeScene(src, mask, scale, someOffsets());
        Harness h;
        std::vector<int> labels = randomLabels(sc, 5, false);
        // Every third node cycles through all 61 labels, forbidden ones included, so the
        // protection has to come from the masks and not from the choice of label.
        for (size_t j = 0; j < labels.size(); j += 3)
            labels[j] = static_cast<int>(j % kLabels);  // also labels the node may not use
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        ASSERT_TRUE((*callback)());
        cv::Mat given;
        cv::cvtColor(src, given, cv::COLOR_Lab2RGB);
        cv::cvtColor(given, given, cv::COLOR_RGB2RGBA);
        const cv::Mat& out = h.recorder.pictures.back();
        const cv::Mat protectedPixels = sc.allowedMask == 0;
        // Without protected pixels the count of changes below would be 0 for no reason, so the
        // scene itself is checked first.
        ASSERT_GT(cv::countNonZero(protectedPixels), 0);
        int changed = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x)
                if (protectedPixels.at<uchar>(y, x) && out.at<cv::Vec4b>(y, x) != given.at<cv::Vec4b>(y, x))
                    ++changed;
        EXPECT_EQ(changed, 0) << "scale " << scale;
    }
}


// Sources whose cells run past the right and bottom edges (126 x 101 at
// 1.5625: the last reduced column starts at 125 and its cell spans 125..126)
// read the nearest image pixel; on a uniform picture the fill is then the
// background everywhere.
TEST(ResultComposition, SourcesPastTheRightAndBottomEdgesReadTheNearestPixel) {
    const cv::Size size(126, 101);
    const float scale = 1.5625f;
    const cv::Vec3b background(90, 140, 60), object(250, 20, 20);
    cv::Mat rgb(size, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
    const cv::Rect hole(80, 62, 16, 14);
    rgb(hole).setTo(cv::Scalar(object[0], object[1], object[2]));
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    // From the hole's nodes these reach the last reduced column and row.
    std::vector<cv::Point> offsets;
    // The distances alternate between right and down, so label 2 * (d - 14) is (d, 0) and the next
    // one (0, d). The 34 entries are in order of length, which lets the search from the top find
    // the longest.
    for (int d = 14; d <= 30; ++d) {
        offsets.emplace_back(d, 0);
        offsets.emplace_back(0, d);
    }
    Scene sc = makeScene(lab, makeMask(size, hole), scale, offsets);
    ASSERT_EQ(sc.reducedSize(), cv::Size(81, 65));
    // Every node on the longest usable offset, so sources pile up at the edges.
    std::vector<int> labels = sc.labels;
    int pastTheEdge = 0;
    for (size_t j = 0; j < labels.size(); ++j) {
        // The search starts in the padding, labels 59 down to 34, which is (0, 0). Inner nodes
        // over known pixels therefore stay in place, while hole nodes fall through to the real
        // offsets.
        for (int k = kIdentity - 1; k >= 0; --k)
            if (sc.validity[j][k]) {
                labels[j] = k;
                break;
            }
        const cv::Point q = sc.nodePoints[j] + sc.labelOffsets[labels[j]];
        const int x0 = static_cast<int>(std::lrint(static_cast<float>(q.x) * scale));
        const int y0 = static_cast<int>(std::lrint(static_cast<float>(q.y) * scale));
        // Cells are two pixels wide at this scale, so a source starting at column 125 of 126 needs
        // column 126, which does not exist. The assertion after the loop makes sure that such
        // nodes occur.
        pastTheEdge += (x0 + 1 >= size.width || y0 + 1 >= size.height);
    }
    ASSERT_GT(pastTheEdge, 0);
    cv::Mat expected;
    cv::cvtColor(lab, expected, cv::COLOR_Lab2RGB);
    cv::cvtColor(expected, expected, cv::COLOR_RGB2RGBA);
    expected.setTo(expected.at<cv::Vec4b>(0, 0));
    Harness h;
    auto callback = makeCallback<uchar, 3>(sc, labels, h);
    ASSERT_TRUE((*callback)());
    EXPECT_TRUE(equalBytes(h.recorder.pictures.back(), expected));
    // Whole regions on one offset (usable or not) are copied cell by cell,
    // and their sources run past the right, then the bottom edge.
    for (const cv::Point offset : {cv::Point(20, 0), cv::Point(0, 20)}) {
        // Recovers the label from the offset's position in the list: (20, 0) is label 12 and (0,
        // 20) is label 13. With all nodes on one label, interior cells arise and the plain cell
        // copy is tested past the edge too.
        const int label = static_cast<int>(std::find(offsets.begin(), offsets.end(), offset) - offsets.begin());
        std::fill(labels.begin(), labels.end(), label);
        ASSERT_TRUE((*callback)());
        EXPECT_TRUE(equalBytes(h.recorder.pictures.back(), expected)) << offset;
    }
}

// Ties in label usage go to the lower label, however the labels are ordered.
TEST(LabelStatistics, TiesAreBrokenByTheLowerLabel) {
    std::vector<int> labels;
    // Each pair is a label and how often it occurs. Four labels share the count 3, so their order
    // after the shuffle can come from the tie rule alone.
    for (auto [label, count] : std::vector<std::pair<int, int> >{{7, 3}, {2, 3}, {40, 5}, {0, 1}, {60, 3}, {13, 3}})
        labels.insert(labels.end(), count, label);
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        std::shuffle(labels.begin(), labels.end(), rng);
        std::vector<retouch::DATA_INFO> stats;
        retouch::rankLabels(labels, kLabels, stats);
        ASSERT_EQ(stats.size(), static_cast<size_t>(kLabels));
        // Count 5 comes first, then the four labels with count 3 in rising order, then label 0
        // with count 1, although it has the lowest number.
        const int expectedTop[6] = {40, 2, 7, 13, 60, 0};
        const int expectedCount[6] = {5, 3, 3, 3, 3, 1};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(stats[k].label, expectedTop[k]);
            EXPECT_EQ(stats[k].count, expectedCount[k]);
        }
        // The unused labels follow in increasing order.
        int previous = -1;
        for (int k = 6; k < kLabels; ++k) {
            EXPECT_EQ(stats[k].count, 0);
            EXPECT_GT(stats[k].label, previous);
            previous = stats[k].label;
        }
    }
    std::vector<retouch::DATA_INFO> stats;
    // Valid labels run from 0 to 60; the first value beyond each end has to raise an exception, as
    // it would otherwise index outside the counters.
    EXPECT_THROW(retouch::rankLabels({0, 61}, kLabels, stats), cv::Exception);
    EXPECT_THROW(retouch::rankLabels({-1}, kLabels, stats), cv::Exception);
}

// The first member is the label and the second the count. Equal counts must answer false for the
// comparison to be the strict order that std::sort requires.
TEST(LabelStatistics, ValueCompareOrdersByDecreasingCount) {
    EXPECT_TRUE(retouch::ValueCompare({1, 5}, {0, 4}));
    EXPECT_FALSE(retouch::ValueCompare({1, 4}, {0, 4}));
    EXPECT_FALSE(retouch::ValueCompare({0, 4}, {1, 5}));
    EXPECT_TRUE(retouch::ValueCompare({0, 0}, {1, -1}));
}

TEST(ResultComposition, FeatherSizeGrowsWithTheReducedArea) {
    struct Case {
        cv::Size size;
        int feather;
    };
    // The last cases sit on a step of the whole-number formula: 41 x 41 has side 41, and 41 * 51 =
    // 2091 passes 2048 and gives 3, while 40 x 42 has side 40 and 2040 gives 1. For 640 x 480 the
    // side is 554, 28254 / 2048 is 13 and the size 27.
    for (const Case& c : {Case{{640, 480}, 27}, Case{{640, 427}, 25}, Case{{480, 480}, 23}, Case{{300, 200}, 13},
                          Case{{100, 100}, 5}, Case{{41, 41}, 3}, Case{{40, 42}, 1}, Case{{1, 1}, 1}})
        EXPECT_EQ(retouch::featherSizeFor(c.size), c.feather) << c.size;
}

// The optimiser of the reduced graph drives the callback as the driver does:
// one delivery per call (code 1, full size, alpha 255), the driver's graph
// exactly as before every call, true as long as nobody cancels.
TEST(ResultCallback, UnderTheOptimiserDeliversOncePerAcceptedMoveAndLeavesTheGraphAlone) {
    for (float scale : {1.0f, 2.0f, 1.5625f}) {
        const cv::Size size(static_cast<int>(std::lrint(96 * scale)), static_cast<int>(std::lrint(72 * scale)));
        const cv::Mat src = texturedLab(size, 21);
        const cv::Rect hole(size.width / 3, size.height / 3, size.width / 5, size.height / 6);
        const cv::Rect protect(hole.x + hole.width, hole.y, size.width / 12, hole.height);
        const Scene sc = makeScene(src, makeMask(size, hole, protect), scale, someOffsets());
        Harness h;
        // Optimiser and callback work on these copies, and the constant scene remains as the
        // untouched original to compare with after each call.
        std::vector<int> labels = sc.labels;
        std::vector<std::vector<cv::Vec3f> > colours = sc.colours;
        std::vector<std::vector<unsigned char> > validity = sc.validity;
        std::vector<std::vector<int> > neighbours = sc.neighbours;
        std::vector<cv::Point> points = sc.nodePoints;
        auto callback = std::make_unique<retouch::IterationResultCallback<uchar, 3> >(
            labels, validity, points, sc.nodeIndexMap, sc.labelOffsets, sc.src, sc.knownMask, sc.allowedMask,
            sc.reducedKnown, sc.scale, &h.parameter, record);
        int calls = 0, graphChanged = 0, labelsChanged = 0, falseAnswers = 0;
        std::vector<cv::Mat> references;
        // Wraps the callback, so that each call is checked while the optimiser waits. Both share
        // the labels vector, which the optimiser has updated before it calls.
        auto checked = [&]() {
            const std::vector<int> before = labels;
            const bool answer = (*callback)();
            ++calls;
            falseAnswers += !answer;
            labelsChanged += labels != before;
            graphChanged += colours != sc.colours || validity != sc.validity || neighbours != sc.neighbours ||
                            points != sc.nodePoints;
            // The reference has to be made now, because the next accepted move changes the labels
            // again; the pictures are compared after the descent.
            references.push_back(referenceResult<uchar, 3>(sc, labels));
            return answer;
        };
        gcoptimization::Photomontage<cv::Vec3f> optimiser(colours, validity, neighbours, labels);
        optimiser.gradientDescent(false, checked);
        ASSERT_GE(calls, 1);
        EXPECT_EQ(falseAnswers, 0);
        EXPECT_EQ(labelsChanged, 0);
        EXPECT_EQ(graphChanged, 0);
        ASSERT_EQ(h.recorder.pictures.size(), static_cast<size_t>(calls));
        for (size_t k = 0; k < h.recorder.pictures.size(); ++k) {
            const cv::Mat& picture = h.recorder.pictures[k];
            EXPECT_EQ(h.recorder.codes[k], 1);
            EXPECT_EQ(picture.size(), size);
            std::vector<cv::Mat> planes;
            cv::split(picture, planes);
            EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
            EXPECT_TRUE(equalBytes(picture, references[k])) << "scale " << scale << " delivery " << k;
        }
    }
}

// A cancel seen at entry answers false and delivers nothing; one set while
// delivery k is handled ends the descent after exactly k deliveries.
TEST(ResultCallback, AnswersFalseOnlyWhenCancelled) {
    const cv::Size size(192, 144);
    const cv::Mat src = texturedLab(size, 5);
    const Scene sc = makeScene(src, makeMask(size, {70, 50, 40, 30}), 2.0f, someOffsets());
    {
        Harness h;
        std::vector<int> labels = sc.labels;
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        h.parameter.cancelRequested.store(1);
        EXPECT_FALSE((*callback)());
        EXPECT_TRUE(h.recorder.pictures.empty());
        EXPECT_EQ(labels, sc.labels);
    }
    auto run = [&](int cancelAt) {
        Harness h;
        // Has to be set before the descent starts; -1 lets the run go to its natural end.
        h.recorder.cancelAtDelivery = cancelAt;
        std::vector<int> labels = sc.labels;
        std::vector<std::vector<cv::Vec3f> > colours = sc.colours;
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        std::vector<bool> answers;
        auto counted = [&]() {
            answers.push_back((*callback)());
            // The element of a vector<bool> is a proxy object, and the conversion makes the lambda
            // return a plain bool.
            return bool(answers.back());
        };
        gcoptimization::Photomontage<cv::Vec3f> optimiser(colours, sc.validity, sc.neighbours, labels);
        optimiser.gradientDescent(false, counted);
        return std::make_pair(h.recorder.pictures.size(), answers);
    };
    // The free run gives the number of deliveries without a cancel. The loop stops one short of
    // it, because a cancel during the last delivery need not be followed by another call that
    // could see it.
    const auto [free, freeAnswers] = run(-1);
    ASSERT_GE(free, 2u) << "the scene should take several moves";
    EXPECT_EQ(std::count(freeAnswers.begin(), freeAnswers.end(), false), 0);
    for (size_t k = 1; k < free; ++k) {
        const auto [delivered, answers] = run(static_cast<int>(k));
        EXPECT_EQ(delivered, k);
        // The call whose delivery sets the flag still answers true, and the next one answers false
        // without delivering. For a cancel at delivery 3 that makes four answers, the last of them
        // false.
        ASSERT_EQ(answers.size(), k + 1);
        EXPECT_FALSE(answers.back());
        EXPECT_EQ(std::count(answers.begin(), answers.end(), false), 1);
    }
}

// Only three-channel 8-bit and float Lab become pictures; the callback of
// every other source type raises a cv::Exception at the conversion and
// delivers nothing, and a cancelled call ends quietly before that.
template <typename T, unsigned cn>
void expectRefused() {
    const cv::Size size(64, 48);
    cv::Mat lab = texturedLab(size, 9), src;
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    // Drops surplus planes or repeats the first one until there are cn, so one textured picture
    // serves all channel counts.
    planes.resize(cn, planes[0]);
    cv::merge(planes, src);
    // Gives the source the depth that belongs to T, so the callback's element type and the matrix
    // agree and the refusal comes from the type itself.
    src.convertTo(src, CV_MAKETYPE(cv::DataType<T>::depth, cn));
    const Scene sc = makeScene(src, makeMask(size, {20, 15, 10, 8}), 1.0f, someOffsets());
    for (float scale : {1.0f, 2.0f}) {
        cv::Mat big;
        cv::resize(src, big, cv::Size(), scale, scale, cv::INTER_NEAREST);
        const cv::Size bigSize = big.size();
        const Scene scaled =
            scale == 1.0f ? sc : makeScene(big, makeMask(bigSize, {40, 30, 20, 16}), scale, someOffsets());
        Harness h;
        std::vector<int> labels = scaled.labels;
        auto callback = makeCallback<T, cn>(scaled, labels, h);
        EXPECT_THROW((*callback)(), cv::Exception) << "type " << src.type() << " scale " << scale;
        EXPECT_TRUE(h.recorder.pictures.empty());
        // The same callback that has just raised must now answer false, which shows that the
        // cancel is looked at before the conversion is attempted.
        h.parameter.cancelRequested.store(1);
        EXPECT_NO_THROW(EXPECT_FALSE((*callback)()));
        EXPECT_TRUE(h.recorder.pictures.empty());
    }
}

// Float and 8-bit sources with three channels are absent because they are the two accepted ones.
TEST(ResultCallback, SourceTypesWithoutALabPictureRaiseAndDeliverNothing) {
    expectRefused<uchar, 1>();
    expectRefused<float, 1>();
    expectRefused<double, 1>();
    expectRefused<uchar, 2>();
    expectRefused<short, 2>();
    expectRefused<char, 3>();
    expectRefused<ushort, 3>();
    expectRefused<short, 3>();
    expectRefused<int, 3>();
    expectRefused<double, 3>();
    expectRefused<uchar, 4>();
    expectRefused<ushort, 4>();
    expectRefused<float, 4>();
    expectRefused<double, 4>();
}

TEST(ResultCallback, OnlyThreeChannelEightBitAndFloatLabAreConvertible) {
    // Walks through the seven depths from CV_8U to CV_64F with one to four channels, 28 types in
    // all, and expects two of them to be accepted.
    for (int depth = CV_8U; depth <= CV_64F; ++depth)
        for (int channels = 1; channels <= 4; ++channels) {
            const int type = CV_MAKETYPE(depth, channels);
            const bool accepted = type == CV_8UC3 || type == CV_32FC3;
            if (accepted)
                EXPECT_NO_THROW(retouch::requireLabToRgbType(type)) << type;
            else
                EXPECT_THROW(retouch::requireLabToRgbType(type), cv::Exception) << type;
        }
}

// Float Lab is delivered as a real 8-bit picture: the uniform scene comes out
// as the background's RGB bytes (within the float round trip) everywhere but
// the protected block, which keeps its own.
TEST(ResultCallback, FloatLabIsDeliveredAsAnEightBitPicture) {
    for (float scale : {1.0f, 2.0f, 5.0f}) {
        const cv::Size size(static_cast<int>(80 * scale), static_cast<int>(60 * scale));
        const cv::Vec3b background(90, 140, 60), object(250, 20, 20), block(10, 200, 240);
        cv::Mat rgb(size, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
        const cv::Rect hole(size.width / 3, size.height / 3, size.width / 5, size.height / 5);
        const cv::Rect protect(hole.x + hole.width, hole.y, size.width / 10, hole.height);
        rgb(hole).setTo(cv::Scalar(object[0], object[1], object[2]));
        rgb(protect).setTo(cv::Scalar(block[0], block[1], block[2]));
        cv::Mat rgbFloat, lab;
        // OpenCV's float RGB to Lab conversion expects values from 0 to 1, so the bytes are scaled
        // down first.
        rgb.convertTo(rgbFloat, CV_32F, 1.0 / 255.0);
        cv::cvtColor(rgbFloat, lab, cv::COLOR_RGB2Lab);
        const Scene sc = makeScene(lab, makeMask(size, hole, protect), scale, someOffsets());
        Harness h;
        std::vector<int> labels = randomLabels(sc, 3, true);
        auto callback = makeCallback<float, 3>(sc, labels, h);
        ASSERT_TRUE((*callback)());
        ASSERT_EQ(h.recorder.pictures.size(), 1u);
        const cv::Mat& out = h.recorder.pictures[0];
        EXPECT_TRUE(equalBytes(out, referenceResult<float, 3>(sc, labels)));
        int wrong = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const cv::Vec3b want = protect.contains(cv::Point(x, y)) ? block : background;
                const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
                // Allows one step per colour channel for the way through float and back; alpha has
                // to be exactly 255.
                for (int c = 0; c < 3; ++c)
                    wrong += std::abs(got[c] - want[c]) > 1;
                wrong += got[3] != 255;
            }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
}

TEST(ImageFuseOverlay, BlendsThroughTheFeatheredMask) {
    const cv::Size small(200, 100);
    cv::Mat overlay(small, CV_8UC4, cv::Scalar(200, 100, 50, 7)), base(small, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    cv::Mat dst = base.clone();
    retouch::imageFuseOverlay(overlay, cv::Mat(small, CV_8UC1, cv::Scalar(255)), dst);
    EXPECT_TRUE(equalBytes(dst, overlay));  // 128 and above copy the overlay, alpha included
    dst = base.clone();
    retouch::imageFuseOverlay(overlay, cv::Mat(small, CV_8UC1, cv::Scalar(128)), dst);
    EXPECT_TRUE(equalBytes(dst, overlay));
    dst = base.clone();
    retouch::imageFuseOverlay(overlay, cv::Mat(small, CV_8UC1, cv::Scalar(0)), dst);
    // A mask of 0 keeps the base colours but still sets alpha to 255, not the 40 the base had.
    EXPECT_TRUE(equalBytes(dst, cv::Mat(small, CV_8UC4, cv::Scalar(10, 20, 30, 255))));
    dst = base.clone();
    retouch::imageFuseOverlay(overlay, cv::Mat(small, CV_8UC1, cv::Scalar(100)), dst);
    // Below 128 the opacity is twice the mask value over 255, here 200 / 255 or about 0.784. The
    // first channel is 10 * 0.216 + 200 * 0.784 = 159.02 and is cut to 159; the others give 82 and
    // 45.
    const float o = static_cast<float>(200.0 / 255.0);
    const cv::Vec4b want(static_cast<uchar>(10.0f * (1.0f - o) + 200.0f * o),
                         static_cast<uchar>(20.0f * (1.0f - o) + 100.0f * o),
                         static_cast<uchar>(30.0f * (1.0f - o) + 50.0f * o), 255);
    EXPECT_TRUE(equalBytes(dst, cv::Mat(small, CV_8UC4, cv::Scalar(want[0], want[1], want[2], want[3]))));

    // The kernel grows with the picture: 3 at 200 x 100, 5 at 1000 x 600, so
    // a single marked pixel reaches two pixels further only on the larger.
    for (auto [size, reachesTwo] : {std::make_pair(cv::Size(200, 100), false), std::make_pair(cv::Size(1000, 600), true)}) {
        cv::Mat over(size, CV_8UC4, cv::Scalar(200, 200, 200, 255)), d(size, CV_8UC4, cv::Scalar(0, 0, 0, 255));
        cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
        const cv::Point centre(size.width / 2, size.height / 2);
        mask.at<uchar>(centre) = 255;
        retouch::imageFuseOverlay(over, mask, d);
        EXPECT_GT(d.at<cv::Vec4b>(centre)[0], 0);
        // A kernel of 3 spreads the mark by one pixel and a kernel of 5 by two, so the pixel two
        // columns away shows which was used, and the one three columns away must stay black for
        // both.
        EXPECT_EQ(d.at<cv::Vec4b>(centre + cv::Point(2, 0))[0] > 0, reachesTwo) << size;
        EXPECT_EQ(d.at<cv::Vec4b>(centre + cv::Point(3, 0))[0], 0) << size;
    }
    // A mask whose size differs from the picture is refused with an exception.
    EXPECT_THROW(retouch::imageFuseOverlay(overlay, cv::Mat(cv::Size(10, 10), CV_8UC1), dst), cv::Exception);
}

// Two labels tie for the fifth place of the usage ranking: the lower one
// feathers the picture, whichever comes first in the node list.
TEST(ResultComposition, FusionTakesTheLowerOfTwoTiedLabels) {
    const cv::Size size(90, 70);
    const cv::Mat src = texturedLab(size, 13);
    const Scene sc = makeScene(src, makeMask(size, {30, 25, 16, 14}), 1.0f, someOffsets());
    const size_t n = sc.nodePoints.size();
    ASSERT_GT(n, 60u);
    // More than 60 nodes make this at least 6, and the five smaller groups together take 5 * tie +
    // 6 nodes, so label 0 keeps the largest share.
    const size_t tie = n / 10;
    for (auto [first, second] : {std::make_pair(9, 4), std::make_pair(4, 9)}) {
        // Counts: label 0 most, then 1, 2, 3, then `first` and `second` tied.
        std::vector<int> labels(n, 0);
        size_t j = 0;
        for (int k = 0; k < static_cast<int>(tie); ++k) {
            // The tied labels alternate at the front of the node list, and the second run swaps
            // them, so list order cannot decide the tie unnoticed.
            labels[j++] = first;
            labels[j++] = second;
        }
        // Label 3 gets tie + 1 nodes, label 2 tie + 2 and label 1 tie + 3. With 100 nodes the
        // counts are 44, 13, 12, 11, 10 and 10, and the tie falls exactly between the fifth and
        // sixth place.
        for (int label : {3, 2, 1})
            for (size_t k = 0; k < tie + static_cast<size_t>(4 - label); ++k)
                labels[j++] = label;
        std::vector<retouch::DATA_INFO> stats;
        retouch::rankLabels(labels, kLabels, stats);
        ASSERT_EQ(stats[0].label, 0);
        ASSERT_EQ(stats[4].label, 4);
        ASSERT_EQ(stats[4].count, stats[5].count);
        Harness h;
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        ASSERT_TRUE((*callback)());
        EXPECT_TRUE(equalBytes(h.recorder.pictures.back(), referenceResult<uchar, 3>(sc, labels)));
    }
}

void throwingReceiver(int, int, int, void*, void*) { throw std::runtime_error("receiver failed"); }

// An exception from the receiver passes through the callback, which holds
// its picture and buffers itself (nothing to leak) and stays usable.
TEST(ResultCallback, AReceiverThatThrowsLeavesNothingBehind) {
    const cv::Size size(160, 120);
    const Scene sc = makeScene(texturedLab(size, 17), makeMask(size, {60, 50, 30, 24}), 2.0f, someOffsets());
    inpaintParameter parameter;
    std::vector<int> labels = sc.labels;
    retouch::IterationResultCallback<uchar, 3> callback(labels, sc.validity, sc.nodePoints, sc.nodeIndexMap,
                                                        sc.labelOffsets, sc.src, sc.knownMask, sc.allowedMask,
                                                        sc.reducedKnown, sc.scale, &parameter, throwingReceiver);
    EXPECT_THROW(callback(), std::runtime_error);
    labels = randomLabels(sc, 2, true);
    // Getting the receiver's own exception a second time, with other labels, shows that the call
    // ran through the whole composition again after the first failure.
    EXPECT_THROW(callback(), std::runtime_error);
}

// A cancel from another thread at a random moment, in the middle of the
// seam graph, its optimisation or the fusion: the call that sees it answers
// false without delivering; every call before it delivered once.
TEST(ResultCallback, CancelFromAnotherThreadAtARandomMoment) {
    const cv::Size size(400, 300);
    const Scene sc = makeScene(texturedLab(size, 23), makeMask(size, {150, 110, 100, 75}), 2.5f, someOffsets());
    std::mt19937 rng(29);
    for (int round = 0; round < 12; ++round) {
        Harness h;
        std::vector<int> labels = sc.labels;
        auto callback = makeCallback<uchar, 3>(sc, labels, h);
        // Up to 20 milliseconds, drawn anew each round, so the cancel can fall into different
        // steps of the composition.
        const int delayMicroseconds = static_cast<int>(rng() % 20000);
        std::thread canceller([&h, delayMicroseconds]() {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            h.parameter.cancelRequested.store(1);
        });
        int trueAnswers = 0;
        bool answer = true;
        for (unsigned call = 0; call < 400 && answer; ++call) {
            labels = randomLabels(sc, call, call % 2 == 0);
            answer = (*callback)();
            trueAnswers += answer;
            // Holds after each call: an answer of true means exactly one more picture, and an
            // answer of false means none.
            ASSERT_EQ(h.recorder.pictures.size(), static_cast<size_t>(trueAnswers));
        }
        // Joining before the Harness goes out of scope keeps the thread's reference valid, and it
        // ensures that the flag is set before the check that follows.
        canceller.join();
        if (answer) {  // the canceller came after the last call
            EXPECT_FALSE((*callback)());
        }
        EXPECT_EQ(h.recorder.pictures.size(), static_cast<size_t>(trueAnswers));
    }
}

// 8-bit Lab converts as OpenCV's two conversions do; float Lab through
// float RGB scaled to bytes; everything else is refused.
TEST(ResultCallback, LabToRgba8ConvertsEightBitAndFloatLab) {
    const cv::Mat lab = texturedLab(cv::Size(37, 23), 31);
    cv::Mat rgb, twoSteps, rgba;
    cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
    cv::cvtColor(rgb, twoSteps, cv::COLOR_RGB2RGBA);
    retouch::labToRgba8(lab, rgba);
    EXPECT_TRUE(equalBytes(rgba, twoSteps));

    cv::Mat rgbFloat, labFloat, fromFloat;
    rgb.convertTo(rgbFloat, CV_32F, 1.0 / 255.0);
    cv::cvtColor(rgbFloat, labFloat, cv::COLOR_RGB2Lab);
    retouch::labToRgba8(labFloat, fromFloat);
    ASSERT_EQ(fromFloat.type(), CV_8UC4);
    cv::Mat rgbOnly;
    cv::cvtColor(fromFloat, rgbOnly, cv::COLOR_RGBA2RGB);
    // The infinity norm is the largest difference of any channel of any pixel, so one step of
    // rounding is accepted and nothing more.
    EXPECT_LE(cv::norm(rgbOnly, rgb, cv::NORM_INF), 1.0);

    cv::Mat other;
    // Keeps three channels and changes just the depth, so the refusal is due to 16 bits and not to
    // the channel count.
    lab.convertTo(other, CV_16U);
    EXPECT_THROW(retouch::labToRgba8(other, rgba), cv::Exception);
}

}  // namespace
