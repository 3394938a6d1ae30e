// Multi-label graph cut by alpha-expansion. Every node of a graph picks one
// label out of L; the energy is the sum over the listed neighbour pairs of a
// pair cost built from the colours the two nodes show under their labels.
// One iteration computes the best expansion move towards every label, all
// labels in parallel through OpenCV's parallel loop, and applies only the
// cheapest; the descent stops when a move no longer lowers the cost by more
// than 2 %.
//
// The optimiser keeps references to the caller's four containers and reads
// them afresh in every iteration. The callback passed to gradientDescent runs
// on the calling thread between iterations; it may use the containers for
// something else as long as they hold the same graph again when it answers
// true.
#pragma once

#include "gcgraph.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace gcoptimization
{

template <typename T>
class Photomontage
{
public:
    // The weight that ties a node to its current label when it may not take
    // the label of the move. For wide-range colours the pair costs can exceed
    // it, so each node gets at least a bound above every cut through its
    // pairwise terms (see forbiddingWeight).
    static constexpr float forbidWeight = 655360000.0f;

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

    // Computes the move towards label alpha from the current labelling, stores
    // it as the candidate of that label and returns its cost.
    float singleExpansion(int alpha)
    {
        CV_Assert(alpha >= 0 && alpha < labelCount);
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

protected:
    // Pair cost of two neighbours showing a and b under one label and c and d
    // under the other: the sum of the squared channel differences, no root.
    virtual float dist(const T& a, const T& b, const T& c, const T& d) { return pairCost(a, b, c, d); }

    // Adds the part of the move towards alpha that belongs to the neighbour
    // pair (i, j) with current labels l1 and l2. A vertex left on the source
    // side keeps its label, one on the sink side takes alpha.
    virtual void setWeights(GCGraph<float>& graph, int i, int j, int l1, int l2, int alpha)
    {
        addPairTerms<false>(graph, i, j, l1, l2, alpha);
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

    // The pair construction; Direct calls the class's own pair cost without
    // the virtual slot (used when the optimiser is exactly this class).
    template <bool Direct>
    void addPairTerms(GCGraph<float>& graph, int i, int j, int l1, int l2, int alpha)
    {
        const T* ci = labelColours[i].data();
        const T* cj = labelColours[j].data();
        auto cost = [this](const T& a, const T& b, const T& c, const T& d) {
            if constexpr (Direct)
                return pairCost(a, b, c, d);
            else
                return dist(a, b, c, d);
        };
        if (l1 == l2)
        {
            const float w = cost(ci[l1], cj[l1], ci[alpha], cj[alpha]);
            graph.addEdges(i, j, w, w);
            return;
        }
        const int x = graph.addVtx();
        graph.addTermWeights(x, 0, cost(ci[l1], cj[l1], ci[l2], cj[l2]));
        const float w1 = cost(ci[l1], cj[l1], ci[alpha], cj[alpha]);
        graph.addEdges(i, x, w1, w1);
        const float w2 = cost(ci[alpha], cj[alpha], ci[l2], cj[l2]);
        graph.addEdges(x, j, w2, w2);
    }

    class ParallelExpansion : public cv::ParallelLoopBody
    {
    public:
        explicit ParallelExpansion(Photomontage* owner) : owner(owner) {}
        ~ParallelExpansion() override {}
        void operator()(const cv::Range& range) const override { owner->expandRange(range); }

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
        graph.create(3u * static_cast<unsigned>(n), 8u * static_cast<unsigned>(n));
        graph.addVertices(n);
        const int* labels = nodeLabels.data();
        const bool direct = isExactlyThisClass();
        for (int i = 0; i < n; i++)
        {
            const std::vector<int>& links = nodeNeighbours[i];
            const int li = labels[i];
            for (const int j : links)
            {
                if (j == -1)
                    continue;
                if (direct)
                    addPairTerms<true>(graph, i, j, li, labels[j], alpha);
                else
                    setWeights(graph, i, j, li, labels[j], alpha);
            }
        }
        // Terminal links only change a vertex's residual, so adding them after
        // the pair terms gives the same graph as adding them first; the pair
        // terms are needed to bound the forbidding weight.
        for (int i = 0; i < n; i++)
        {
            if (labelValidity[i][alpha] == 0)
                graph.addTermWeights(i, forbiddingWeight(graph, i), 0);
        }
        const float cost = graph.maxFlow();
        for (int i = 0; i < n; i++)
            moved[i] = graph.inSourceSegment(i) ? 0 : 1;
        return cost;
    }

    void expandRange(const cv::Range& range)
    {
        std::unique_ptr<GCGraph<float> > graph;
        int r = range.start;
        try
        {
            graph = acquireGraph();
            for (; r < range.end; r++)
            {
                const int label = computedLabels[r];
                expansionCosts[label] =
                    expand(label, *graph, &expansionMoves[static_cast<size_t>(label) * nodeCount]);
            }
        }
        catch (...)
        {
            // Keep the error of the lowest label, whatever the thread order.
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

    // A derived optimiser may replace the pair cost or the construction.
    bool isExactlyThisClass() const { return typeid(*this) == typeid(Photomontage); }

    // Labels whose colours and validity flags are identical at every node
    // give the same graph and so the same cut; only the lowest of each such
    // group is computed. Derived optimisers may change the pair terms, so
    // they compute every label. Labels are grouped by a hash of their data
    // and then compared in full; the scans run node by node, over each
    // node's contiguous lists.
    void findRepresentatives()
    {
        computedLabels.clear();
        for (int k = 0; k < labelCount; k++)
            representative[k] = k;
        if (isExactlyThisClass() && labelCount > 1)
        {
            std::vector<unsigned long long> hash(labelCount, 1469598103934665603ull);
            for (int i = 0; i < nodeCount; i++)
            {
                const T* colours = labelColours[i].data();
                const unsigned char* flags = labelValidity[i].data();
                for (int k = 0; k < labelCount; k++)
                {
                    unsigned long long h = hash[k];
                    unsigned int words[channelCount];
                    std::memcpy(words, &colours[k], sizeof(words));
                    for (int c = 0; c < channelCount; c++)
                        h = (h ^ words[c]) * 1099511628211ull;
                    hash[k] = (h ^ flags[k]) * 1099511628211ull;
                }
            }
            bool anyShared = false;
            for (int k = 1; k < labelCount; k++)
            {
                for (int r = 0; r < k; r++)
                {
                    if (representative[r] == r && hash[r] == hash[k])
                    {
                        representative[k] = r;
                        anyShared = true;
                        break;
                    }
                }
            }
            // A hash collision must not merge different labels.
            for (int i = 0; anyShared && i < nodeCount; i++)
            {
                const T* colours = labelColours[i].data();
                const unsigned char* flags = labelValidity[i].data();
                for (int k = 1; k < labelCount; k++)
                {
                    const int r = representative[k];
                    if (r != k && (flags[k] != flags[r] || std::memcmp(&colours[k], &colours[r], sizeof(T)) != 0))
                        representative[k] = k;
                }
            }
        }
        for (int k = 0; k < labelCount; k++)
            if (representative[k] == k)
                computedLabels.push_back(k);
    }

    void descend(bool quiet, bool (*callback)(void*), void* callbackObject)
    {
        currentBestCost = FLT_MAX;
        checkGraph();
        // The callback must leave the same graph behind, so the labels that
        // share their moves are found once for the whole descent.
        findRepresentatives();
        for (bool first = true;; first = false)
        {
            if (!first)
                checkGraph();
            firstError = nullptr;
            cv::parallel_for_(cv::Range(0, static_cast<int>(computedLabels.size())), parallelExpansion, -1);
            if (firstError)
                std::rethrow_exception(firstError);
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

            if (!quiet && !callback(callbackObject))
                return;
        }
    }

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

    // Max-flow graphs kept for reuse by the parallel expansions.
    std::mutex poolMutex;
    std::vector<std::unique_ptr<GCGraph<float> > > graphPool;
    std::exception_ptr firstError;
    int firstErrorAt = 0;
};

} // namespace gcoptimization
