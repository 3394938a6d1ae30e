// Multi-label graph cut by alpha-expansion. Every node of a graph picks one
// label out of L; the energy is the sum over the listed neighbour pairs of a
// pair cost built from the colours the two nodes show under their labels.
// One iteration computes the best expansion move towards every label, in
// parallel through OpenCV's parallel loop (as many at once as the memory
// budget has room for their graphs, see limitMemory), and applies only the
// cheapest; the descent stops when a move no longer lowers the cost by more
// than 2 %.
//
// The optimiser keeps references to the caller's four containers (or to a
// graph in flat arrays, see FlatGraph, and the labels). The graph
// (colours, flags, links) is read when gradientDescent starts, the labels
// afresh in every iteration. The callback passed to gradientDescent runs on
// the calling thread between iterations; it may use the containers for
// something else as long as they hold the same graph again when it answers
// true. Results do not depend on the number of threads: every expansion
// writes only its own slot, and the choice between them is made afterwards
// in label order.
#pragma once

#include "gcgraph.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace gcoptimization
{

// Explicit hand-off between a thread that starts OpenCV's parallel loop and
// the loop's workers: the caller publishes before the loop and receives after
// it, every worker body receives first and publishes last. The library's
// thread pool already orders these; the counter only makes the ordering
// visible to race detectors that do not see inside that pool.
struct ParallelHandOff
{
    static void publish() { counter().fetch_add(1, std::memory_order_release); }
    static void receive() { (void)counter().load(std::memory_order_acquire); }

private:
    static std::atomic<unsigned>& counter()
    {
        static std::atomic<unsigned> value{0};
        return value;
    }
};

// cv::parallel_for_ with the hand-off around the call and around every body.
template <class Body>
inline void parallelForHandedOff(const cv::Range& range, const Body& body)
{
    ParallelHandOff::publish();
    cv::parallel_for_(range, [&body](const cv::Range& part) {
        ParallelHandOff::receive();
        body(part);
        ParallelHandOff::publish();
    });
    ParallelHandOff::receive();
}

template <typename T>
class Photomontage
{
public:
    // The weight that ties a node to its current label when it may not take
    // the label of the move. For wide-range colours the pair costs can exceed
    // it, so each node gets at least a bound above every cut through its
    // pairwise terms (see forbiddingWeight).
    static constexpr float forbidWeight = 655360000.0f;

    // What a max-flow graph takes per node: a vertex, half an auxiliary
    // vertex and about five edge records.
    static constexpr size_t graphBytesPerNode = 112;
    // The memory the optimiser takes for itself unless limitMemory says
    // otherwise.
    static constexpr size_t defaultMemoryBudget = size_t(256) << 20;

    Photomontage(const std::vector<std::vector<T> >& labelColours,
                 const std::vector<std::vector<unsigned char> >& labelValidity,
                 const std::vector<std::vector<int> >& nodeNeighbours,
                 std::vector<int>& nodeLabels)
        : labelColours(labelColours),
          labelValidity(labelValidity),
          nodeNeighbours(nodeNeighbours),
          nodeLabels(nodeLabels),
          parallelExpansion(this)
    {
        CV_Assert(!labelColours.empty());
        nodeCount = static_cast<int>(labelColours.size());
        labelCount = static_cast<int>(labelColours[0].size());
        CV_Assert(labelCount >= 1);
        expansionCosts.assign(labelCount, 0.0f);
        expansionMoves.assign(static_cast<size_t>(labelCount) * nodeCount, 0);
        representative.assign(labelCount, 0);
    }

    // A graph already in flat arrays, which the caller keeps alive and
    // unchanged for the optimiser's life: the colour and flag of node i under
    // label k at [k * nodeCount + i], and the links of node i (neighbours
    // that exist, each pair once, in the order of the containers' lists) at
    // links[linkStart[i] .. linkStart[i + 1]). The expansions read it
    // directly, with no copy; the pair terms are always this class's own.
    struct FlatGraph
    {
        const T* colours = nullptr;
        const unsigned char* validity = nullptr;
        const int* linkStart = nullptr;
        const int* links = nullptr;
        int nodeCount = 0;
        int labelCount = 0;
    };

    Photomontage(const FlatGraph& graph, std::vector<int>& nodeLabels)
        : labelColours(noColours()),
          labelValidity(noValidity()),
          nodeNeighbours(noNeighbours()),
          nodeLabels(nodeLabels),
          parallelExpansion(this)
    {
        CV_Assert(graph.nodeCount >= 1 && graph.labelCount >= 1);
        CV_Assert(graph.colours != nullptr && graph.validity != nullptr && graph.linkStart != nullptr);
        nodeCount = graph.nodeCount;
        labelCount = graph.labelCount;
        CV_Assert(static_cast<int>(nodeLabels.size()) == nodeCount);
        CV_Assert(graph.linkStart[0] == 0);
        for (int i = 0; i < nodeCount; i++)
        {
            CV_Assert(graph.linkStart[i] <= graph.linkStart[i + 1]);
            for (int l = graph.linkStart[i]; l < graph.linkStart[i + 1]; l++)
                CV_Assert(graph.links[l] >= 0 && graph.links[l] < nodeCount && graph.links[l] != i);
        }
        external = true;
        snapshotTaken = true;
        colourTable = graph.colours;
        validityTable = graph.validity;
        linkStartTable = graph.linkStart;
        linkTable = graph.links;
        expansionCosts.assign(labelCount, 0.0f);
        expansionMoves.assign(static_cast<size_t>(labelCount) * nodeCount, 0);
        representative.assign(labelCount, 0);
    }

    Photomontage(const Photomontage&) = delete;
    Photomontage& operator=(const Photomontage&) = delete;

    virtual ~Photomontage() {}

    // Improves nodeLabels in place. With quiet false the callback (any
    // callable taking nothing and answering bool, held by reference, not
    // copied) is called after every applied move; false ends the descent.
    // With quiet true it is never called and may be null.
    template <class Callback>
    void gradientDescent(bool quiet, Callback&& callback)
    {
        using C = std::remove_reference_t<Callback>;
        if constexpr (std::is_same_v<std::decay_t<Callback>, std::nullptr_t>)
        {
            CV_Assert(quiet);
            descend(true, nullptr, nullptr);
        }
        else
        {
            if constexpr (std::is_constructible_v<bool, C&>)
            {
                if (!static_cast<bool>(callback))
                {
                    CV_Assert(quiet);
                    descend(true, nullptr, nullptr);
                    return;
                }
            }
            descend(quiet, &Photomontage::template invokeCallback<C>,
                    const_cast<void*>(static_cast<const void*>(std::addressof(callback))));
        }
    }

    // With true, the callback of gradientDescent promises to change nothing
    // the optimiser reads (it reads the labels at most): the next iteration's
    // expansions then run beside it, on another thread (unless OpenCV runs on
    // one thread). The results are the same; a callback that answers false
    // waits for them to stop.
    void overlapCallbackWithNextIteration(bool overlap) { overlapCallback = overlap; }

    // The memory the optimiser may take for itself while it descends, beside
    // the caller's containers and its own per-label results: the max-flow
    // graphs of the expansions that run at once and the label-major copies
    // of the flags and colours. As many graphs as there are threads (and
    // labels to compute) come first; the copies, which make the expansions
    // faster, are taken only where they fit beside them; with less room
    // fewer expansions run at once, one at the least. Results do not depend
    // on it. The copies are chosen when a descent starts, the number of
    // graphs before every iteration.
    void limitMemory(size_t bytes) { memoryBudget = bytes; }

    // What the optimiser's memory goes to: the graphs it may hold at once,
    // whether it copies the flags and the colours.
    struct MemoryPlan
    {
        int graphs = 1;
        bool validityCopy = false;
        bool colourCopy = false;
    };
    MemoryPlan memoryPlan() const { return planMemory(labelCount); }

    // The max-flow graphs made so far (they are kept for reuse): never more
    // than the plan's graphs.
    size_t graphsMade() const
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        return graphsCreated;
    }

    // Computes the move towards label alpha from the current labelling, stores
    // it as the candidate of that label and returns its cost.
    float singleExpansion(int alpha)
    {
        CV_Assert(alpha >= 0 && alpha < labelCount);
        if (!external)
        {
            checkGraph();
            takeSnapshot();
        }
        std::unique_ptr<GCGraph<float> > graph = acquireGraph();
        const float cost = expand(alpha, *graph, &expansionMoves[static_cast<size_t>(alpha) * nodeCount]);
        releaseGraph(std::move(graph));
        expansionCosts[alpha] = cost;
        representative[alpha] = alpha;
        return cost;
    }

    // The candidate of the last move computed towards alpha: the label node i
    // would take (its current one or alpha).
    int expansionLabel(int i, int alpha) const
    {
        CV_Assert(alpha >= 0 && alpha < labelCount && i >= 0 && i < nodeCount);
        const int rep = representative[alpha];
        return expansionMoves[static_cast<size_t>(rep) * nodeCount + i] ? alpha : nodeLabels[i];
    }

    // The cost of the last move computed towards alpha.
    float expansionCost(int alpha) const
    {
        CV_Assert(alpha >= 0 && alpha < labelCount);
        return expansionCosts[alpha];
    }

    // The cost of the labelling applied last (the largest finite float before
    // the first move).
    float bestCost() const { return currentBestCost; }

    // Pair cost of two neighbours showing a and b under one label and c and d
    // under the other: the sum of the squared channel differences, no root.
    virtual float dist(const T& a, const T& b, const T& c, const T& d) { return pairCost(a, b, c, d); }

    // Adds the part of the move towards alpha that belongs to the neighbour
    // pair (i, j) with current labels l1 and l2. A vertex left on the source
    // side keeps its label, one on the sink side takes alpha.
    virtual void setWeights(GCGraph<float>& graph, int i, int j, int l1, int l2, int alpha)
    {
        const T* ci = labelColours[i].data();
        const T* cj = labelColours[j].data();
        addPairTerms(
            graph, i, j, l1, l2, alpha, [ci](int k) -> const T& { return ci[k]; },
            [cj](int k) -> const T& { return cj[k]; },
            [this](const T& a, const T& b, const T& c, const T& d) { return dist(a, b, c, d); });
    }

private:
    static float pairCost(const T& a, const T& b, const T& c, const T& d)
    {
        float first = 0.0f;
        for (int ch = 0; ch < channelCount; ch++)
        {
            const float diff = a[ch] - c[ch];
            first += diff * diff;
        }
        float second = 0.0f;
        for (int ch = 0; ch < channelCount; ch++)
        {
            const float diff = b[ch] - d[ch];
            second += diff * diff;
        }
        return first + second;
    }

    // The pair construction over colour lookups ci(k), cj(k) and a pair cost.
    template <class ColourI, class ColourJ, class Cost>
    static void addPairTerms(GCGraph<float>& graph, int i, int j, int l1, int l2, int alpha, const ColourI& ci,
                             const ColourJ& cj, const Cost& cost)
    {
        if (l1 == l2)
        {
            const float w = cost(ci(l1), cj(l1), ci(alpha), cj(alpha));
            graph.addEdges(i, j, w, w);
            return;
        }
        const int x = graph.addVtx();
        graph.addTermWeights(x, 0, cost(ci(l1), cj(l1), ci(l2), cj(l2)));
        const float w1 = cost(ci(l1), cj(l1), ci(alpha), cj(alpha));
        graph.addEdges(i, x, w1, w1);
        const float w2 = cost(ci(alpha), cj(alpha), ci(l2), cj(l2));
        graph.addEdges(x, j, w2, w2);
    }

    class ParallelExpansion : public cv::ParallelLoopBody
    {
    public:
        explicit ParallelExpansion(Photomontage* owner) : owner(owner) {}
        ~ParallelExpansion() override {}
        void operator()(const cv::Range& range) const override
        {
            ParallelHandOff::receive();
            for (int stripe = range.start; stripe < range.end; stripe++)
                owner->expandClaimed();
            ParallelHandOff::publish();
        }

        Photomontage* owner;
    };

    static constexpr int channelCount = T::channels;

    template <class C>
    static bool invokeCallback(void* callback)
    {
        return static_cast<bool>(std::invoke(*static_cast<C*>(callback)));
    }

    // The weight that keeps node i (which may not take the move's label) on
    // the source side: 655360000, or more when a cut through the node's pair
    // terms could cost more than that. Moving node i back to the source side
    // of any cut adds at most the capacities of its own edges, so a source
    // link above their sum is never part of a minimum cut.
    static float forbiddingWeight(const GCGraph<float>& graph, int i)
    {
        const double bound = 2.0 * graph.incidentCapacity(i) + 1.0;
        if (bound <= static_cast<double>(forbidWeight))
            return forbidWeight;
        if (bound >= static_cast<double>(FLT_MAX))
            return std::numeric_limits<float>::infinity();
        return static_cast<float>(bound);
    }

    // Builds and solves the graph of the move towards alpha; writes 1 into
    // moved[i] for every node that takes alpha.
    float expand(int alpha, GCGraph<float>& graph, unsigned char* moved)
    {
        const int n = nodeCount;
        // Room for the node vertices and at most two auxiliary vertices per node;
        // the edge array grows when a move needs more (a reused graph keeps it).
        graph.create(3u * static_cast<unsigned>(n), 4u * static_cast<unsigned>(n));
        graph.addVertices(n);
        const int* labels = nodeLabels.data();
        const unsigned char* usable;
        if (snapshotTaken)
        {
            // Same construction as setWeights, over the snapshot's links and
            // the colours where they lie: a caller's flat graph label-major,
            // the caller's lists node by node.
            const size_t stride = static_cast<size_t>(n);
            if (colourTable)
            {
                const T* colours = colourTable;
                addLinkedPairs(graph, labels, alpha, [colours, stride](int node, int k) -> const T& {
                    return colours[k * stride + node];
                });
            }
            else
            {
                // Read through the lists every time: a callback may have put
                // the same values back in new storage.
                const std::vector<T>* lists = labelColours.data();
                addLinkedPairs(graph, labels, alpha,
                               [lists](int node, int k) -> const T& { return lists[node][k]; });
            }
            usable = validityTable ? &validityTable[alpha * stride] : nullptr;
        }
        else
        {
            for (int i = 0; i < n; i++)
            {
                const int li = labels[i];
                for (const int j : nodeNeighbours[i])
                {
                    if (j != -1)
                        setWeights(graph, i, j, li, labels[j], alpha);
                }
            }
            usable = nullptr;
        }
        // Terminal links only change a vertex's residual, so adding them after
        // the pair terms gives the same graph as adding them first; the pair
        // terms are needed to bound the forbidding weight.
        for (int i = 0; i < n; i++)
        {
            const unsigned char flag = usable ? usable[i] : labelValidity[i][alpha];
            if (flag == 0)
                graph.addTermWeights(i, forbiddingWeight(graph, i), 0);
        }
        const float cost = graph.maxFlow();
        for (int i = 0; i < n; i++)
            moved[i] = graph.inSourceSegment(i) ? 0 : 1;
        return cost;
    }

    // The pair terms of every link of the snapshot, in link order; colour(node,
    // label) gives a node's colour under a label.
    template <class Colour>
    void addLinkedPairs(GCGraph<float>& graph, const int* labels, int alpha, const Colour& colour) const
    {
        const int* links = linkTable;
        const int* linkStart = linkStartTable;
        for (int i = 0; i < nodeCount; i++)
        {
            const int li = labels[i];
            for (int l = linkStart[i]; l < linkStart[i + 1]; l++)
            {
                const int j = links[l];
                addPairTerms(
                    graph, i, j, li, labels[j], alpha, [&colour, i](int k) -> const T& { return colour(i, k); },
                    [&colour, j](int k) -> const T& { return colour(j, k); },
                    [](const T& a, const T& b, const T& c, const T& d) { return pairCost(a, b, c, d); });
            }
        }
    }

    // One stripe of the parallel loop: holds one graph and computes labels
    // one after the other, each the next one not yet claimed, until none is
    // left; the stripes that run at once share the labels evenly, however
    // many there are. Which stripe computes a label changes nothing.
    void expandClaimed()
    {
        std::unique_ptr<GCGraph<float> > graph;
        const int labels = static_cast<int>(computedLabels.size());
        int r = -1;
        try
        {
            graph = acquireGraph();
            while (!abandon.load(std::memory_order_relaxed))
            {
                r = nextClaim.fetch_add(1, std::memory_order_relaxed);
                if (r >= labels)
                    break;
                const int label = computedLabels[r];
                expansionCosts[label] =
                    expand(label, *graph, &expansionMoves[static_cast<size_t>(label) * nodeCount]);
            }
        }
        catch (...)
        {
            // Keep the error of the lowest label, whatever the thread order:
            // a stripe stops at its error, so every label below it that was
            // claimed was computed.
            std::lock_guard<std::mutex> lock(poolMutex);
            if (!firstError || r < firstErrorAt)
            {
                firstError = std::current_exception();
                firstErrorAt = r;
            }
        }
        if (graph)
            releaseGraph(std::move(graph));
    }

    std::unique_ptr<GCGraph<float> > acquireGraph()
    {
        {
            std::lock_guard<std::mutex> lock(poolMutex);
            if (!graphPool.empty())
            {
                std::unique_ptr<GCGraph<float> > graph = std::move(graphPool.back());
                graphPool.pop_back();
                return graph;
            }
            graphsCreated++;
        }
        return std::make_unique<GCGraph<float> >();
    }

    void releaseGraph(std::unique_ptr<GCGraph<float> > graph)
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        graphPool.push_back(std::move(graph));
    }

    // The caller's containers must keep the shape the optimiser was built for;
    // checked before every iteration so that no read leaves a buffer.
    void checkGraph() const
    {
        CV_Assert(static_cast<int>(labelColours.size()) == nodeCount);
        CV_Assert(static_cast<int>(labelValidity.size()) == nodeCount);
        CV_Assert(static_cast<int>(nodeNeighbours.size()) == nodeCount);
        CV_Assert(static_cast<int>(nodeLabels.size()) == nodeCount);
        CV_Assert(static_cast<int>(labelColours[0].size()) == labelCount);
        for (int i = 0; i < nodeCount; i++)
        {
            CV_Assert(static_cast<int>(labelColours[i].size()) == labelCount);
            CV_Assert(static_cast<int>(labelValidity[i].size()) == labelCount);
            CV_Assert(nodeLabels[i] >= 0 && nodeLabels[i] < labelCount);
            for (const int j : nodeNeighbours[i])
                CV_Assert(j == -1 || (j >= 0 && j < nodeCount && j != i));
        }
    }

    // Between iterations only the labels may change (and a derived
    // optimiser reads the containers itself).
    void checkLabels() const
    {
        if (!snapshotTaken)
        {
            checkGraph();
            return;
        }
        CV_Assert(static_cast<int>(nodeLabels.size()) == nodeCount);
        for (int i = 0; i < nodeCount; i++)
            CV_Assert(nodeLabels[i] >= 0 && nodeLabels[i] < labelCount);
    }

    // A derived optimiser may replace the pair cost or the construction.
    bool isExactlyThisClass() const { return typeid(*this) == typeid(Photomontage); }

    // Copies the graph's links without the -1 entries, in their order, for
    // the expansions. Where the memory plan has room, the flags and the
    // colours are copied too, label by label (the column of the move's label
    // is then contiguous, and neighbouring nodes are adjacent), which makes
    // the expansions faster; otherwise they stay in the caller's lists,
    // which hold the same values. Only for this class: a derived optimiser's
    // setWeights reads the caller's containers itself.
    void takeSnapshot()
    {
        snapshotTaken = false;
        if (!isExactlyThisClass())
            return;
        const size_t n = static_cast<size_t>(nodeCount);
        const MemoryPlan plan = planMemory(labelCount);
        const bool copyColours = plan.colourCopy;
        const bool copyValidity = plan.validityCopy;
        if (copyValidity)
        {
            if (copyColours)
                flatColours.resize(n * labelCount);
            else
                std::vector<T>().swap(flatColours);
            flatValidity.resize(n * labelCount);
            // Transposed in blocks of nodes, so that every label's part of a
            // block is written contiguously; the blocks are independent.
            const int blockSize = 256;
            const int blocks = (nodeCount + blockSize - 1) / blockSize;
            ParallelHandOff::publish();
            cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
                ParallelHandOff::receive();
                for (int b = range.start; b < range.end; b++)
                {
                    const size_t begin = static_cast<size_t>(b) * blockSize;
                    const size_t end = std::min(n, begin + blockSize);
                    for (int k = 0; k < labelCount; k++)
                    {
                        unsigned char* flagColumn = &flatValidity[k * n];
                        for (size_t i = begin; i < end; i++)
                            flagColumn[i] = labelValidity[i][k];
                        if (!copyColours)
                            continue;
                        T* colourColumn = &flatColours[k * n];
                        for (size_t i = begin; i < end; i++)
                            colourColumn[i] = labelColours[i][k];
                    }
                }
                ParallelHandOff::publish();
            });
            ParallelHandOff::receive();
        }
        else
        {
            std::vector<T>().swap(flatColours);
            std::vector<unsigned char>().swap(flatValidity);
        }
        linkStart.resize(n + 1);
        flatLinks.clear();
        flatLinks.reserve(2 * n);
        for (size_t i = 0; i < n; i++)
        {
            linkStart[i] = static_cast<int>(flatLinks.size());
            for (const int j : nodeNeighbours[i])
                if (j != -1)
                    flatLinks.push_back(j);
        }
        linkStart[n] = static_cast<int>(flatLinks.size());
        colourTable = copyColours ? flatColours.data() : nullptr;
        validityTable = copyValidity ? flatValidity.data() : nullptr;
        linkStartTable = linkStart.data();
        linkTable = flatLinks.data();
        snapshotTaken = true;
    }

    // Labels whose colours and validity flags are identical at every node
    // give the same graph and so the same cut; only the lowest of each such
    // group is computed. A derived optimiser may change the pair terms, so it
    // computes every label.
    void findRepresentatives()
    {
        computedLabels.clear();
        for (int k = 0; k < labelCount; k++)
        {
            representative[k] = k;
            if (snapshotTaken)
            {
                for (const int r : computedLabels)
                {
                    if (sameValidity(k, r) && sameColours(k, r))
                    {
                        representative[k] = r;
                        break;
                    }
                }
            }
            if (representative[k] == k)
                computedLabels.push_back(k);
        }
    }

    // Whether every node may take label a exactly where it may take label b.
    bool sameValidity(int a, int b) const
    {
        const size_t n = static_cast<size_t>(nodeCount);
        if (validityTable)
            return std::memcmp(&validityTable[a * n], &validityTable[b * n], n) == 0;
        for (size_t i = 0; i < n; i++)
        {
            if (labelValidity[i][a] != labelValidity[i][b])
                return false;
        }
        return true;
    }

    // Whether every node shows the same colour under labels a and b.
    bool sameColours(int a, int b) const
    {
        const size_t n = static_cast<size_t>(nodeCount);
        if (colourTable)
            return std::memcmp(&colourTable[a * n], &colourTable[b * n], n * sizeof(T)) == 0;
        for (size_t i = 0; i < n; i++)
        {
            if (std::memcmp(&labelColours[i][a], &labelColours[i][b], sizeof(T)) != 0)
                return false;
        }
        return true;
    }

    void descend(bool quiet, bool (*callback)(void*), void* callbackObject)
    {
        currentBestCost = FLT_MAX;
        if (!external)
        {
            checkGraph();
            // The callback must leave the same graph behind, so the graph is
            // read once for the whole descent (the labels afresh in every
            // iteration).
            takeSnapshot();
        }
        findRepresentatives();
        bool computed = false; // the expansions of this iteration ran beside the last callback
        for (bool first = true;; first = false)
        {
            if (!computed)
            {
                if (!first)
                    checkLabels();
                runExpansions();
            }
            computed = false;
            for (int k = 0; k < labelCount; k++)
                expansionCosts[k] = expansionCosts[representative[k]];

            int m = 0;
            for (int k = 1; k < labelCount; k++)
            {
                if (expansionCosts[k] < expansionCosts[m])
                    m = k;
            }
            if (!(0.98 * static_cast<double>(currentBestCost) > static_cast<double>(expansionCosts[m])))
                return;

            const unsigned char* moved = &expansionMoves[static_cast<size_t>(representative[m]) * nodeCount];
            for (int i = 0; i < nodeCount; i++)
            {
                if (moved[i])
                    nodeLabels[i] = m;
            }
            currentBestCost = expansionCosts[m];

            if (quiet)
                continue;
            // With OpenCV held to one thread, the callback does not get another.
            if (!overlapCallback || cv::getNumThreads() <= 1)
            {
                if (!callback(callbackObject))
                    return;
                continue;
            }
            // The callback only reads: the next iteration's expansions, which
            // read the snapshot and the labels, run on another thread
            // meanwhile. They are the same whenever they run.
            checkLabels();
            Ahead ahead(*this);
            const bool goOn = callback(callbackObject);
            ahead.finish(!goOn);
            if (!goOn)
                return;
            ahead.rethrow();
            computed = ahead.ran();
        }
    }

    // The memory plan for an iteration that computes the given number of
    // labels (see limitMemory). A copy counts only where this class takes
    // one: a caller's flat graph or a derived optimiser is never copied.
    MemoryPlan planMemory(int labels) const
    {
        const size_t n = static_cast<size_t>(nodeCount);
        const size_t graphBytes = std::max<size_t>(1, n * graphBytesPerNode);
        const size_t validityBytes = n * static_cast<size_t>(labelCount);
        const size_t colourBytes = validityBytes * sizeof(T);
        const int threads = std::max(1, cv::getNumThreads());
        const int wanted = std::max(1, std::min(labels, threads));
        MemoryPlan plan;
        if (external || !isExactlyThisClass())
        {
            // Nothing to copy.
        }
        else if (snapshotTaken)
        {
            plan.validityCopy = validityTable != nullptr;
            plan.colourCopy = colourTable != nullptr;
        }
        else
        {
            // Before a descent: the copies that fit beside a graph for every
            // expansion that may run at once.
            const size_t graphs = static_cast<size_t>(wanted) * graphBytes;
            plan.validityCopy = graphs + validityBytes <= memoryBudget;
            plan.colourCopy = plan.validityCopy && graphs + validityBytes + colourBytes <= memoryBudget;
        }
        const size_t held = (plan.validityCopy ? validityBytes : 0) + (plan.colourCopy ? colourBytes : 0);
        const size_t room = memoryBudget > held ? memoryBudget - held : 0;
        plan.graphs = static_cast<int>(std::clamp<size_t>(room / graphBytes, 1, static_cast<size_t>(wanted)));
        return plan;
    }

    // The expansions of every computed label, in parallel: as many stripes
    // as the memory plan allows graphs, each holding one graph.
    void runExpansions()
    {
        firstError = nullptr;
        const int labels = static_cast<int>(computedLabels.size());
        const int stripes = std::min(labels, planMemory(labels).graphs);
        nextClaim.store(0, std::memory_order_relaxed);
        ParallelHandOff::publish();
        cv::parallel_for_(cv::Range(0, stripes), parallelExpansion, stripes);
        ParallelHandOff::receive();
        if (firstError)
            std::rethrow_exception(firstError);
    }

    // Runs the expansions of the next iteration on a thread of its own until
    // finish() (or the destructor) joins it; abandoned expansions stop early.
    class Ahead
    {
    public:
        explicit Ahead(Photomontage& owner) : owner(owner)
        {
            owner.abandon.store(false, std::memory_order_relaxed);
            try
            {
                worker = std::thread([this]() {
                    try
                    {
                        this->owner.runExpansions();
                    }
                    catch (...)
                    {
                        error = std::current_exception();
                    }
                });
                started = true;
            }
            catch (const std::system_error&)
            {
                // No thread to be had: the expansions run after the callback.
            }
        }
        ~Ahead() { finish(true); }
        void finish(bool abandoned)
        {
            if (!worker.joinable())
                return;
            if (abandoned)
                owner.abandon.store(true, std::memory_order_relaxed);
            worker.join();
            owner.abandon.store(false, std::memory_order_relaxed);
        }
        void rethrow()
        {
            if (error)
                std::rethrow_exception(error);
        }
        bool ran() const { return started; }

    private:
        Photomontage& owner;
        std::thread worker;
        std::exception_ptr error;
        bool started = false;
    };

    const std::vector<std::vector<T> >& labelColours;
    const std::vector<std::vector<unsigned char> >& labelValidity;
    const std::vector<std::vector<int> >& nodeNeighbours;
    std::vector<int>& nodeLabels;
    ParallelExpansion parallelExpansion;

    int nodeCount = 0;
    int labelCount = 0;
    float currentBestCost = FLT_MAX;
    // The cost of the move towards every label, and per computed label one
    // byte per node (1: the node takes the label); label-major, so that each
    // parallel expansion writes a contiguous block of its own.
    std::vector<float> expansionCosts;
    std::vector<unsigned char> expansionMoves;
    std::vector<int> representative; // the label whose move stands for this one
    std::vector<int> computedLabels; // the labels computed in this iteration

    // Flat copy of the graph taken when a descent starts (see takeSnapshot).
    bool snapshotTaken = false;
    std::vector<T> flatColours;              // [label * n + node], where the memory plan has room
    std::vector<unsigned char> flatValidity; // [label * n + node], where the memory plan has room
    std::vector<int> linkStart;              // links of node i: flatLinks[linkStart[i] .. linkStart[i + 1])
    std::vector<int> flatLinks;
    // What the expansions read: the snapshot above or a caller's flat graph
    // (colourTable null: the colours of the caller's lists).
    bool external = false;
    const T* colourTable = nullptr;
    const unsigned char* validityTable = nullptr;
    const int* linkStartTable = nullptr;
    const int* linkTable = nullptr;

    static const std::vector<std::vector<T> >& noColours()
    {
        static const std::vector<std::vector<T> > none;
        return none;
    }
    static const std::vector<std::vector<unsigned char> >& noValidity()
    {
        static const std::vector<std::vector<unsigned char> > none;
        return none;
    }
    static const std::vector<std::vector<int> >& noNeighbours()
    {
        static const std::vector<std::vector<int> > none;
        return none;
    }

    // Max-flow graphs kept for reuse by the parallel expansions.
    mutable std::mutex poolMutex;
    std::vector<std::unique_ptr<GCGraph<float> > > graphPool;
    size_t graphsCreated = 0;
    std::atomic<int> nextClaim{0}; // the next computed label an expansion stripe takes
    size_t memoryBudget = defaultMemoryBudget;
    std::exception_ptr firstError;
    int firstErrorAt = 0;
    // Overlap of the callback with the next iteration's expansions.
    bool overlapCallback = false;
    std::atomic<bool> abandon{false};
};

} // namespace gcoptimization
