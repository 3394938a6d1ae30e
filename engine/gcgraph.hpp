// Two-terminal max-flow graph (Boykov-Kolmogorov search trees) used by the
// alpha-expansion optimiser. One graph is built, solved once and queried; a
// graph object may be emptied with create() and built again, which keeps the
// storage of its arrays so that repeated moves do not reallocate.
#pragma once

#include <opencv2/core.hpp>

#include <climits>
#include <cmath>
#include <vector>

namespace gcoptimization
{

template <class TWeight>
class GCGraph
{
public:
    // A vertex. parentEdge: 0 free (in no tree), -1 root of its tree, -2 orphan,
    // otherwise the edge from this vertex to its parent.
    struct Vtx
    {
        int nextActive;     // next vertex of the active list; -1 when not in it (the tail points to itself)
        int parentEdge;
        int parent;         // the target of parentEdge when that is an edge (saves a load per step up a tree)
        int firstEdge;      // head of the adjacency list; 0 = none
        int stamp;          // adoption round in which depth was last known to be exact
        int depth;          // number of edges to the root; a root has 1
        TWeight residual;   // > 0: capacity from the source, < 0: capacity to the sink
        unsigned char tree; // 0 source tree, 1 sink tree
    };

    // Edges come in pairs (e, e ^ 1); indices 0 and 1 are placeholders so that
    // 0 can mean "no edge".
    struct Edge
    {
        int target;
        int nextEdge;
        TWeight capacity;
    };

    GCGraph() : flow(0) {}
    GCGraph(unsigned vertexCount, unsigned edgeCount) : flow(0) { create(vertexCount, edgeCount); }

    // Empties the graph and reserves room for the given numbers of vertices and
    // edges (plus the two placeholders). Storage already held is kept.
    void create(unsigned vertexCount, unsigned edgeCount)
    {
        vtcs.clear();
        edges.clear();
        vtcs.reserve(vertexCount);
        edges.reserve(static_cast<size_t>(edgeCount) + 2);
        flow = 0;
    }

    int addVtx() { return addVertices(1); }

    // Appends count zeroed vertices; returns the index of the first.
    int addVertices(int count)
    {
        const int first = static_cast<int>(vtcs.size());
        Vtx v;
        v.nextActive = -1;
        v.parentEdge = 0;
        v.parent = 0;
        v.firstEdge = 0;
        v.stamp = 0;
        v.depth = 0;
        v.residual = 0;
        v.tree = 0;
        vtcs.resize(vtcs.size() + static_cast<size_t>(count), v);
        return first;
    }

    int vertexCount() const { return static_cast<int>(vtcs.size()); }

    void addEdges(int i, int j, TWeight forwardCapacity, TWeight backwardCapacity)
    {
        const unsigned count = static_cast<unsigned>(vtcs.size());
        // One test on the hot path; the failure path raises the precise error.
        // A negative or NaN capacity would corrupt the flow silently.
        if (static_cast<unsigned>(i) >= count || static_cast<unsigned>(j) >= count || i == j ||
            !(forwardCapacity >= 0) || !(backwardCapacity >= 0))
            refuseEdges(i, j, forwardCapacity, backwardCapacity);

        if (edges.empty())
        {
            edges.resize(2, Edge{0, 0, 0});
        }
        const int e = static_cast<int>(edges.size());
        edges.push_back(Edge{j, vtcs[i].firstEdge, forwardCapacity});
        vtcs[i].firstEdge = e;
        edges.push_back(Edge{i, vtcs[j].firstEdge, backwardCapacity});
        vtcs[j].firstEdge = e + 1;
    }

    void addTermWeights(int i, TWeight sourceCapacity, TWeight sinkCapacity)
    {
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(vtcs.size()) || !(sourceCapacity >= 0) ||
            !(sinkCapacity >= 0))
            refuseTermWeights(i, sourceCapacity, sinkCapacity);

        const TWeight d = vtcs[i].residual;
        if (d > 0)
            sourceCapacity += d;
        else
            sinkCapacity -= d;
        flow += (sourceCapacity < sinkCapacity) ? sourceCapacity : sinkCapacity;
        vtcs[i].residual = sourceCapacity - sinkCapacity;
    }

    // Sum of the capacities of every edge that leaves or enters vertex i, in
    // double precision. Terminal links are not included.
    double incidentCapacity(int i) const
    {
        CV_Assert(i >= 0 && i < (int)vtcs.size());
        double sum = 0;
        for (int e = vtcs[i].firstEdge; e != 0; e = edges[e].nextEdge)
        {
            sum += static_cast<double>(edges[e].capacity);
            sum += static_cast<double>(edges[e ^ 1].capacity);
        }
        return sum;
    }

    TWeight maxFlow();

    // After maxFlow: whether vertex i lies on the source side of the minimum
    // cut. The sink side is exactly the final sink tree; every other vertex,
    // including those left free, is on the source side, which makes the cut
    // read back a minimum cut.
    bool inSourceSegment(int i) const
    {
        if (!(i >= 0 && i < (int)vtcs.size()))
            cv::error(cv::Error::StsAssert, "i>=0 && i<(int)vtcs.size()", "inSourceSegment", __FILE__, __LINE__);
        return vtcs[i].tree == 0 || vtcs[i].parentEdge == 0;
    }

private:
#if defined(__GNUC__)
    __attribute__((noinline, cold))
#endif
    void refuseEdges(int i, int j, TWeight forwardCapacity, TWeight backwardCapacity) const
    {
        // Reported under the public operation's name, with its own texts.
        if (!(i >= 0 && i < (int)vtcs.size()))
            cv::error(cv::Error::StsAssert, "i>=0 && i<(int)vtcs.size()", "addEdges", __FILE__, __LINE__);
        if (!(j >= 0 && j < (int)vtcs.size()))
            cv::error(cv::Error::StsAssert, "j>=0 && j<(int)vtcs.size()", "addEdges", __FILE__, __LINE__);
        if (!(forwardCapacity >= 0 && backwardCapacity >= 0))
            cv::error(cv::Error::StsAssert, "forwardCapacity >= 0 && backwardCapacity >= 0", "addEdges", __FILE__,
                      __LINE__);
        if (!(i != j))
            cv::error(cv::Error::StsAssert, "i != j", "addEdges", __FILE__, __LINE__);
    }

#if defined(__GNUC__)
    __attribute__((noinline, cold))
#endif
    void refuseTermWeights(int i, TWeight sourceCapacity, TWeight sinkCapacity) const
    {
        if (!(i >= 0 && i < (int)vtcs.size()))
            cv::error(cv::Error::StsAssert, "i>=0 && i<(int)vtcs.size()", "addTermWeights", __FILE__, __LINE__);
        if (!(sourceCapacity >= 0 && sinkCapacity >= 0))
            cv::error(cv::Error::StsAssert, "sourceCapacity >= 0 && sinkCapacity >= 0", "addTermWeights", __FILE__,
                      __LINE__);
    }

    std::vector<Vtx> vtcs;
    std::vector<Edge> edges;
    TWeight flow;
    std::vector<int> orphans; // kept between solves of a reused graph
    std::vector<int> path;    // tree edges of the current augmenting path
};

template <class TWeight>
TWeight GCGraph<TWeight>::maxFlow()
{
    const int terminal = -1; // parentEdge of a root
    const int orphan = -2;   // parentEdge of an orphan
    int currentStamp = 0;

    Vtx* const v0 = vtcs.data();
    Edge* const e0ptr = edges.data();
    const int nv = static_cast<int>(vtcs.size());

    // FIFO active list threaded through the vertices; the tail points to itself.
    int head = -1, tail = -1;
    auto pushActive = [&](int v) {
        v0[v].nextActive = v;
        if (tail >= 0)
            v0[tail].nextActive = v;
        else
            head = v;
        tail = v;
    };
    auto popActive = [&]() {
        const int v = head;
        const int next = v0[v].nextActive;
        v0[v].nextActive = -1;
        if (next == v)
            head = tail = -1;
        else
            head = next;
    };

    for (int i = 0; i < nv; i++)
    {
        Vtx& v = v0[i];
        v.stamp = 0;
        v.nextActive = -1;
        if (v.residual != 0)
        {
            pushActive(i);
            v.depth = 1;
            v.parentEdge = terminal;
            v.tree = v.residual < 0 ? 1 : 0;
        }
        else
        {
            v.parentEdge = 0;
        }
    }

    orphans.clear();
    path.clear();

    for (;;)
    {
        int e0 = -1;

        // Growth of both trees until they touch.
        while (head >= 0)
        {
            const int vi = head;
            Vtx& v = v0[vi];
            if (v.parentEdge != 0)
            {
                const int vt = v.tree;
                for (int ei = v.firstEdge; ei != 0; ei = e0ptr[ei].nextEdge)
                {
                    if (e0ptr[ei ^ vt].capacity == 0)
                        continue;
                    const int ui = e0ptr[ei].target;
                    Vtx& u = v0[ui];
                    if (u.parentEdge == 0)
                    {
                        u.tree = static_cast<unsigned char>(vt);
                        u.parentEdge = ei ^ 1;
                        u.parent = vi;
                        u.stamp = v.stamp;
                        u.depth = v.depth + 1;
                        if (u.nextActive < 0)
                            pushActive(ui);
                        continue;
                    }
                    if (u.tree != vt)
                    {
                        e0 = ei ^ vt;
                        break;
                    }
                    if (u.depth > v.depth + 1 && u.stamp <= v.stamp)
                    {
                        u.parentEdge = ei ^ 1;
                        u.parent = vi;
                        u.stamp = v.stamp;
                        u.depth = v.depth + 1;
                    }
                }
                if (e0 > 0)
                    break;
            }
            popActive();
        }

        if (e0 <= 0)
            break;

        // Augmentation along the path through e0. The first walk records the
        // tree edges of both halves (source half, then sink half) so that the
        // update does not chase the parent links a second time.
        TWeight minWeight = e0ptr[e0].capacity;
        CV_Assert(minWeight > 0);
        path.clear();
        int roots[2];
        size_t sourceHalf = 0;
        for (int k = 1; k >= 0; k--)
        {
            // k = 1: source side (from the tail of e0), k = 0: sink side.
            int vi = e0ptr[e0 ^ k].target;
            for (;;)
            {
                const int ei = v0[vi].parentEdge;
                if (ei < 0)
                    break;
                path.push_back(ei);
                const TWeight w = e0ptr[ei ^ k].capacity;
                if (w < minWeight)
                    minWeight = w;
                CV_Assert(minWeight > 0);
                vi = v0[vi].parent;
            }
            roots[k] = vi;
            const TWeight w = std::abs(v0[vi].residual);
            if (w < minWeight)
                minWeight = w;
            CV_Assert(minWeight > 0);
            if (k == 1)
                sourceHalf = path.size();
        }

        e0ptr[e0].capacity -= minWeight;
        e0ptr[e0 ^ 1].capacity += minWeight;
        flow += minWeight;

        for (int k = 1; k >= 0; k--)
        {
            const size_t first = k == 1 ? 0 : sourceHalf;
            const size_t last = k == 1 ? sourceHalf : path.size();
            for (size_t p = first; p < last; p++)
            {
                const int ei = path[p];
                e0ptr[ei ^ (k ^ 1)].capacity += minWeight;
                if ((e0ptr[ei ^ k].capacity -= minWeight) == 0)
                {
                    // The vertex below this edge loses its parent.
                    const int vi = e0ptr[ei ^ 1].target;
                    orphans.push_back(vi);
                    v0[vi].parentEdge = orphan;
                }
            }
            const int vi = roots[k];
            if (k == 1)
                v0[vi].residual -= minWeight;
            else
                v0[vi].residual += minWeight;
            if (v0[vi].residual == 0)
            {
                orphans.push_back(vi);
                v0[vi].parentEdge = orphan;
            }
        }

        // Adoption of the orphans, the last pushed first.
        currentStamp++;
        while (!orphans.empty())
        {
            const int oi = orphans.back();
            orphans.pop_back();
            Vtx& o = v0[oi];
            const int ot = o.tree;
            int minDist = INT_MAX;
            int chosen = 0;
            int chosenParent = 0;

            for (int ei = o.firstEdge; ei != 0; ei = e0ptr[ei].nextEdge)
            {
                if (e0ptr[ei ^ (ot ^ 1)].capacity == 0)
                    continue;
                const int ui = e0ptr[ei].target;
                if (v0[ui].tree != ot || v0[ui].parentEdge == 0)
                    continue;

                int d = 0;
                int wi = ui;
                for (;;)
                {
                    Vtx& w = v0[wi];
                    if (w.stamp == currentStamp)
                    {
                        d += w.depth;
                        break;
                    }
                    const int ej = w.parentEdge;
                    d++;
                    if (ej < 0)
                    {
                        if (ej == orphan)
                        {
                            d = INT_MAX - 1;
                        }
                        else
                        {
                            w.stamp = currentStamp;
                            w.depth = 1;
                        }
                        break;
                    }
                    wi = w.parent;
                }

                if (++d < INT_MAX)
                {
                    if (d < minDist)
                    {
                        minDist = d;
                        chosen = ei;
                        chosenParent = ui;
                    }
                    for (wi = ui; v0[wi].stamp != currentStamp; wi = v0[wi].parent)
                    {
                        v0[wi].stamp = currentStamp;
                        v0[wi].depth = --d;
                    }
                }
            }

            o.parentEdge = chosen;
            if (chosen > 0)
            {
                o.parent = chosenParent;
                o.stamp = currentStamp;
                o.depth = minDist;
                continue;
            }

            // No parent: o becomes free; its tree neighbours may reach it again.
            o.stamp = 0;
            for (int ei = o.firstEdge; ei != 0; ei = e0ptr[ei].nextEdge)
            {
                const int ui = e0ptr[ei].target;
                Vtx& u = v0[ui];
                if (u.parentEdge == 0 || u.tree != ot)
                    continue;
                if (e0ptr[ei ^ (ot ^ 1)].capacity != 0 && u.nextActive < 0)
                    pushActive(ui);
                const int ej = u.parentEdge;
                if (ej > 0 && u.parent == oi)
                {
                    orphans.push_back(ui);
                    u.parentEdge = orphan;
                }
            }
        }
    }
    return flow;
}

} // namespace gcoptimization
