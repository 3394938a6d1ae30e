/*
 * Checks GCGraph's max-flow values and the source/sink side it reports per vertex, both on small
 * hand-worked networks and against an independent reference solver. For the random tests, one
 * generated operation list is replayed into the graph and also summed into a capacity matrix. The
 * matrix goes to Edmonds-Karp for the expected flow, then back with the solved graph to price the
 * cut its vertex sides describe. Sides are read only after maxFlow() and before the graph is
 * rebuilt. The remaining tests cover refused arguments, infinite links, accumulation, copying and
 * reuse.
 */
#include "gcgraph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <deque>
#include <limits>
#include <random>
#include <vector>

using gcoptimization::GCGraph;

namespace {

// Plain Edmonds-Karp on a dense capacity matrix; vertex 0 is the source,
// vertex 1 the sink, graph vertex i is matrix vertex i + 2.
double edmondsKarp(std::vector<std::vector<double> > cap)
{
    // The matrix comes in by value and becomes the residual network here, so the caller's copy
    // still holds the original capacities that cutCapacity() needs afterwards.
    const int n = static_cast<int>(cap.size());
    double total = 0;
    for (;;) {
        std::vector<int> parent(n, -1);
        // The source is its own parent, which marks it as visited; otherwise the search could give
        // it a parent and the walks back from the sink, which end at 0, would break.
        parent[0] = 0;
        std::deque<int> queue{0};
        // Breadth-first order finds a path with the fewest arcs, which bounds the number of
        // augmentations whatever the capacities are. The search can stop as soon as the sink has a
        // parent.
        while (!queue.empty() && parent[1] < 0) {
            const int u = queue.front();
            queue.pop_front();
            for (int v = 0; v < n; v++) {
                if (parent[v] < 0 && cap[u][v] > 0) {
                    parent[v] = u;
                    queue.push_back(v);
                }
            }
        }
        // No residual path to the sink is left, which is exactly the condition for the flow to be
        // maximal.
        if (parent[1] < 0)
            return total;
        double bottleneck = std::numeric_limits<double>::infinity();
        for (int v = 1; v != 0; v = parent[v])
            bottleneck = std::min(bottleneck, cap[parent[v]][v]);
        for (int v = 1; v != 0; v = parent[v]) {
            cap[parent[v]][v] -= bottleneck;
            // Capacity given back on the reverse arc lets a later path undo part of this one;
            // without it the loop could stop below the maximum.
            cap[v][parent[v]] += bottleneck;
        }
        total += bottleneck;
    }
}

// A graph given as a list of operations, replayed both into GCGraph and into
// the capacity matrix of the reference solver.
struct RandomGraph {
    int vertices = 0;
    struct Edge { int i, j; float forward, backward; };
    struct Term { int i; float source, sink; };
    std::vector<Edge> edges;
    std::vector<Term> terms;
    // Holds one 0 per entry of edges and one 1 per entry of terms, since build() takes the next
    // unread entry for each value without checking bounds.
    std::vector<int> order; // 0 = next edge, 1 = next terminal link

    std::vector<std::vector<double> > matrix() const
    {
        std::vector<std::vector<double> > cap(vertices + 2, std::vector<double>(vertices + 2, 0.0));
        for (const Edge& e : edges) {
            // Adds rather than assigns because the generator may repeat a vertex pair, in either
            // direction. Edges (0, 1, 3, 2) and (1, 0, 4, 1) give 3 + 1 = 4 from 0 to 1 and 2 + 4
            // = 6 back.
            cap[e.i + 2][e.j + 2] += e.forward;
            cap[e.j + 2][e.i + 2] += e.backward;
        }
        for (const Term& t : terms) {
            cap[0][t.i + 2] += t.source;
            cap[t.i + 2][1] += t.sink;
        }
        return cap;
    }

    void build(GCGraph<float>& g) const
    {
        // Starting with create() drops the previous round's graph, so the vertices have to be
        // added again before an edge or terminal link may name them.
        g.create(vertices, static_cast<unsigned>(edges.size()) * 2);
        for (int v = 0; v < vertices; v++)
            g.addVtx();
        size_t ei = 0, ti = 0;
        for (const int kind : order) {
            if (kind == 0) {
                const Edge& e = edges[ei++];
                g.addEdges(e.i, e.j, e.forward, e.backward);
            } else {
                const Term& t = terms[ti++];
                g.addTermWeights(t.i, t.source, t.sink);
            }
        }
    }
};

RandomGraph makeRandomGraph(std::mt19937& rng, int maxVertices = 8)
{
    RandomGraph r;
    std::uniform_int_distribution<int> vertexCount(1, maxVertices);
    r.vertices = vertexCount(rng);
    std::uniform_int_distribution<int> vertex(0, r.vertices - 1);
    // Small integers (and quarters) keep every float sum exact, so flows can
    // be compared for equality.
    std::uniform_int_distribution<int> capacity(0, 12);
    std::uniform_int_distribution<int> coin(0, 3);
    const bool quarters = coin(rng) == 0;
    // About 4 in 13 capacities are zero: a quarter are forced, and the 0 to 12 range yields some
    // more. With quarters on, a drawn 7 becomes 1.75.
    auto cap = [&]() {
        const int c = coin(rng) == 0 ? 0 : capacity(rng);
        return quarters ? c * 0.25f : static_cast<float>(c);
    };
    std::uniform_int_distribution<int> edgeCount(0, 3 * r.vertices);
    // A single vertex gets no edges, because the self-loop repair below would map it onto itself.
    const int edges = r.vertices > 1 ? edgeCount(rng) : 0;
    for (int e = 0; e < edges; e++) {
        const int i = vertex(rng);
        // A self-loop would be refused by addEdges(), so an equal pair moves to the next vertex,
        // wrapping round: with 5 vertices, 4 and 4 become 4 and 0.
        int j = vertex(rng);
        if (j == i)
            j = (i + 1) % r.vertices;
        r.edges.push_back({i, j, cap(), cap()});
        r.order.push_back(0);
    }
    std::uniform_int_distribution<int> termCount(0, 2 * r.vertices);
    const int terms = termCount(rng);
    for (int t = 0; t < terms; t++) {
        const int i = vertex(rng);
        const int shape = coin(rng);
        // Shape 1 leaves only the sink link and shape 2 only the source link; 0 and 3 draw both,
        // so one call can carry capacity to both terminals.
        const float s = shape == 1 ? 0.0f : cap();
        const float k = shape == 2 ? 0.0f : cap();
        r.terms.push_back({i, s, k});
        r.order.push_back(1);
    }
    // Mixes edge and terminal calls, as only the kinds are shuffled; each list is still consumed
    // in its own order.
    std::shuffle(r.order.begin(), r.order.end(), rng);
    return r;
}

// Sums only the arcs leading from the source side to the sink side. Any such cut is at least as
// large as the maximum flow, so equality proves the reported sides form a minimum cut. The
// terminals are handled by matrix index, as m - 2 would be negative for them.
double cutCapacity(const std::vector<std::vector<double> >& cap, const GCGraph<float>& g, int vertices)
{
    // Matrix vertex 0 (source) is on the source side, 1 (sink) on the sink side.
    auto sourceSide = [&](int m) { return m == 0 || (m >= 2 && g.inSourceSegment(m - 2)); };
    double cut = 0;
    for (int u = 0; u < vertices + 2; u++)
        for (int v = 0; v < vertices + 2; v++)
            if (sourceSide(u) && !sourceSide(v))
                cut += cap[u][v];
    return cut;
}

void expectAssertion(const std::function<void()>& f)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
    }
}

}  // namespace

TEST(GCGraph, TextbookNetworkHasFlow23AndAMinimumCut)
{
    GCGraph<float> g(4, 5);
    const int v1 = g.addVtx(), v2 = g.addVtx(), v3 = g.addVtx(), v4 = g.addVtx();
    g.addTermWeights(v1, 16, 0);
    g.addTermWeights(v2, 13, 0);
    g.addEdges(v1, v3, 12, 0);
    g.addEdges(v2, v1, 4, 0);
    g.addEdges(v2, v4, 14, 0);
    g.addEdges(v3, v2, 9, 0);
    g.addTermWeights(v3, 0, 20);
    g.addEdges(v4, v3, 7, 0);
    g.addTermWeights(v4, 0, 4);
    // Vertex v3 receives 12 + 7 = 19 of the 20 it could pass on, so it still reaches the sink,
    // while v4's two outgoing arcs are full.
    EXPECT_EQ(g.maxFlow(), 23.0f);
    // The cut {s, v1, v2, v4} | {v3, t}: 12 + 7 + 4.
    EXPECT_TRUE(g.inSourceSegment(v1));
    EXPECT_TRUE(g.inSourceSegment(v2));
    EXPECT_FALSE(g.inSourceSegment(v3));
    EXPECT_TRUE(g.inSourceSegment(v4));
}

TEST(GCGraph, MatchesEdmondsKarpAndReadsBackAMinimumCutOnRandomGraphs)
{
    std::mt19937 rng(20261219);
    GCGraph<float> g; // one graph object, rebuilt every time
    int mismatches = 0;
    for (int round = 0; round < 120000; round++) {
        const RandomGraph r = makeRandomGraph(rng);
        r.build(g);
        const float flow = g.maxFlow();
        const auto cap = r.matrix();
        const double expected = edmondsKarp(cap);
        const double cut = cutCapacity(cap, g, r.vertices);
        // The float flow is widened to double without loss, so exact comparison is valid for these
        // small capacities.
        if (flow != expected || cut != expected) {
            // Reports the first five mismatches in detail and just counts the rest, so a broken
            // solver doesn't flood the log.
            if (++mismatches <= 5)
                ADD_FAILURE() << "round " << round << ": flow " << flow << ", cut " << cut << ", expected "
                              << expected << " (" << r.vertices << " vertices)";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(GCGraph, MatchesEdmondsKarpOnLargerRandomGraphs)
{
    // Longer paths and deeper trees give the orphan adoption more to do.
    std::mt19937 rng(77);
    GCGraph<float> g;
    for (int round = 0; round < 3000; round++) {
        const RandomGraph r = makeRandomGraph(rng, 40);
        r.build(g);
        const float flow = g.maxFlow();
        const auto cap = r.matrix();
        const double expected = edmondsKarp(cap);
        ASSERT_EQ(flow, expected) << "round " << round;
        ASSERT_EQ(cutCapacity(cap, g, r.vertices), expected) << "round " << round;
    }
}

TEST(GCGraph, WithoutTerminalLinksTheFlowIsZeroAndEveryVertexOnTheSourceSide)
{
    GCGraph<float> g(3, 2);
    for (int i = 0; i < 3; i++)
        g.addVtx();
    g.addEdges(0, 1, 5, 5);
    g.addEdges(1, 2, 0, 0);
    EXPECT_EQ(g.maxFlow(), 0.0f);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(g.inSourceSegment(i));
}

TEST(GCGraph, TerminalLinksOfOneVertexAccumulate)
{
    GCGraph<float> g(1, 0);
    g.addVtx();
    g.addTermWeights(0, 5, 3);
    // The copy is solved on its own, so g goes on accumulating from a state in which no flow has
    // been pushed.
    GCGraph<float> h = g; // the state after the first call
    EXPECT_EQ(h.maxFlow(), 3.0f);
    EXPECT_TRUE(h.inSourceSegment(0)); // 2 left towards the source

    g.addTermWeights(0, 0, 8);
    EXPECT_EQ(g.maxFlow(), 5.0f); // common part of 5 from the source and 11 to the sink
    EXPECT_FALSE(g.inSourceSegment(0));
}

TEST(GCGraph, UnreachedVerticesAreOnTheSourceSideAndSinkTreeVerticesNot)
{
    // 0 -> 1 -> sink with spare capacity; 2 is linked to nothing; 3 hangs off 1
    // through an edge pointing away from the sink only.
    GCGraph<float> g(4, 2);
    for (int i = 0; i < 4; i++)
        g.addVtx();
    g.addTermWeights(0, 2, 0);
    g.addEdges(0, 1, 2, 0);
    g.addTermWeights(1, 0, 5);
    g.addEdges(1, 3, 4, 0);
    EXPECT_EQ(g.maxFlow(), 2.0f);
    EXPECT_TRUE(g.inSourceSegment(0)); // saturated behind it: cut off from the sink
    // Vertex 1 has 5 - 2 = 3 left towards the sink.
    EXPECT_FALSE(g.inSourceSegment(1));
    EXPECT_TRUE(g.inSourceSegment(2));
    EXPECT_TRUE(g.inSourceSegment(3)); // cannot reach the sink
}

TEST(GCGraph, RefusesBadIndicesSelfLoopsAndNegativeOrNaNCapacities)
{
    // Comparisons such as nan < 0 are false, so a check that merely looks for negative values
    // would let NaN through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    GCGraph<float> g(2, 2);
    g.addVtx();
    g.addVtx();
    expectAssertion([&] { g.addEdges(-1, 1, 1, 1); });
    // Index 2 equals the vertex count, the first value out of range.
    expectAssertion([&] { g.addEdges(0, 2, 1, 1); });
    expectAssertion([&] { g.addEdges(2, 0, 1, 1); });
    expectAssertion([&] { g.addEdges(1, 1, 1, 1); });
    expectAssertion([&] { g.addEdges(0, 1, -1, 1); });
    expectAssertion([&] { g.addEdges(0, 1, 1, -0.5f); });
    expectAssertion([&] { g.addEdges(0, 1, nan, 1); });
    expectAssertion([&] { g.addEdges(0, 1, 1, nan); });
    expectAssertion([&] { g.addTermWeights(2, 1, 1); });
    expectAssertion([&] { g.addTermWeights(-1, 1, 1); });
    expectAssertion([&] { g.addTermWeights(0, -1, 0); });
    expectAssertion([&] { g.addTermWeights(0, 0, nan); });
    expectAssertion([&] { (void)g.inSourceSegment(2); });
    expectAssertion([&] { (void)g.inSourceSegment(-1); });

    // Refused calls leave the graph as it was.
    g.addTermWeights(0, 3, 0);
    // Expected flow is min(3, 2, 7) = 2. Had the refused call with -0.5 still added its forward 1,
    // the edge would carry 3 and the flow would be 3.
    g.addEdges(0, 1, 2, 0);
    g.addTermWeights(1, 0, 7);
    EXPECT_EQ(g.maxFlow(), 2.0f);
}

TEST(GCGraph, InfiniteTerminalLinkIsNeverCut)
{
    GCGraph<float> g(2, 2);
    g.addVtx();
    g.addVtx();
    g.addTermWeights(0, std::numeric_limits<float>::infinity(), 0);
    g.addEdges(0, 1, 1e30f, 0);
    g.addTermWeights(1, 0, 3e30f);
    // The finite edge is the bottleneck: the sink link keeps 2e30 spare, and infinity minus a
    // finite flow stays infinite.
    EXPECT_EQ(g.maxFlow(), 1e30f);
    EXPECT_TRUE(g.inSourceSegment(0));
    EXPECT_FALSE(g.inSourceSegment(1));
}

TEST(GCGraph, ReusedGraphForgetsEverythingOfItsLastBuild)
{
    GCGraph<float> g(2, 2);
    g.addVtx();
    g.addVtx();
    g.addTermWeights(0, 9, 0);
    g.addEdges(0, 1, 9, 0);
    g.addTermWeights(1, 0, 9);
    EXPECT_EQ(g.maxFlow(), 9.0f);

    g.create(2, 2);
    EXPECT_EQ(g.vertexCount(), 0);
    g.addVtx();
    g.addVtx();
    // The second build runs the opposite way, from 1 to 0, with a bottleneck of 1, so links left
    // over from the first build would show up in the flow or in the sides.
    g.addTermWeights(1, 4, 0);
    g.addEdges(1, 0, 1, 0);
    g.addTermWeights(0, 0, 4);
    EXPECT_EQ(g.maxFlow(), 1.0f);
    EXPECT_TRUE(g.inSourceSegment(1));
    EXPECT_FALSE(g.inSourceSegment(0));
}
