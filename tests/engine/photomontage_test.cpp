#include "photomontage.hpp"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

template <int cn>
struct LabelGraph {
    using Colour = cv::Vec<float, cn>;
    std::vector<std::vector<Colour> > colours;
    std::vector<std::vector<unsigned char> > validity;
    std::vector<std::vector<int> > links;
    std::vector<int> labels;

    LabelGraph(int nodes, int labelCount)
        : colours(nodes, std::vector<Colour>(labelCount, Colour::all(0.0f))),
          validity(nodes, std::vector<unsigned char>(labelCount, 0)),
          links(nodes),
          labels(nodes, 0)
    {
    }

    // The energy of a labelling, recomputed in double: squared channel
    // differences of both nodes of every listed pair.
    double energy(const std::vector<int>& l) const
    {
        double e = 0;
        for (size_t i = 0; i < links.size(); i++) {
            for (const int j : links[i]) {
                if (j < 0 || l[i] == l[j])
                    continue;
                for (int c = 0; c < cn; c++) {
                    const double a = colours[i][l[i]][c] - colours[i][l[j]][c];
                    const double b = colours[j][l[i]][c] - colours[j][l[j]][c];
                    e += a * a + b * b;
                }
            }
        }
        return e;
    }
};

using Optimiser1 = gcoptimization::Photomontage<cv::Vec<float, 1> >;

// Computes every label's move itself, even for labels with identical data.
template <int cn>
class EveryLabelOptimiser : public gcoptimization::Photomontage<cv::Vec<float, cn> > {
public:
    using gcoptimization::Photomontage<cv::Vec<float, cn> >::Photomontage;
};

// K pairs of linked nodes; pair p starts on labels (K, K + 1) at a cost of
// cost[p], and label p alone can repair it (both nodes move to p, cost 0).
// Labels K and K + 1 may not be taken anywhere. So the move towards label p
// costs (total - cost[p]), and each iteration repairs the dearest pair left.
LabelGraph<1> repairablePairs(const std::vector<float>& roots)
{
    const int k = static_cast<int>(roots.size());
    LabelGraph<1> g(2 * k, k + 2);
    for (int p = 0; p < k; p++) {
        const int a = 2 * p, b = 2 * p + 1;
        const float v = roots[p];
        // Node a: 0 under K, v under K + 1, 2v under p. Node b: 0 everywhere.
        // Then (K, K+1) costs v^2, (p, p) 0, (p, K+1) v^2 and (K, p) 4v^2.
        g.colours[a][k + 1][0] = v;
        g.colours[a][p][0] = 2 * v;
        g.validity[a][p] = 255;
        g.validity[b][p] = 255;
        g.links[a] = {b};
        g.links[b] = {-1};
        g.labels[a] = k;
        g.labels[b] = k + 1;
    }
    return g;
}

int repairedPairs(const LabelGraph<1>& g)
{
    int repaired = 0;
    for (size_t p = 0; 2 * p < g.labels.size(); p++)
        if (g.labels[2 * p] == static_cast<int>(p) && g.labels[2 * p + 1] == static_cast<int>(p))
            repaired++;
    return repaired;
}

}  // namespace

TEST(Photomontage, AppliesTheCheapestMoveAndBreaksTiesTowardsTheLowestLabel)
{
    // One pair of cost 100, then 49 pairs of cost 1: after the first move the
    // cost is 49, and every later move lowers it by 1 (more than 2 % while the
    // cost is below 50), each time with 48, 47, ... equally cheap candidates.
    std::vector<float> roots(50, 1.0f);
    roots[0] = 10.0f;
    LabelGraph<1> g = repairablePairs(roots);
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    int calls = 0;
    optimiser.gradientDescent(false, [&]() {
        calls++;
        // Exactly the pairs 0 .. calls-1 are repaired: the lowest label wins.
        for (int p = 0; p < 50; p++) {
            const bool repaired = g.labels[2 * p] == p && g.labels[2 * p + 1] == p;
            EXPECT_EQ(repaired, p < calls) << "call " << calls << ", pair " << p;
        }
        EXPECT_EQ(optimiser.bestCost(), static_cast<float>(50 - calls));
        EXPECT_EQ(optimiser.bestCost(), g.energy(g.labels));
        return true;
    });
    EXPECT_EQ(calls, 50); // one call per applied move; the final iteration (cost 0 again) is not applied
    EXPECT_EQ(repairedPairs(g), 50);
}

TEST(Photomontage, StopsWhenAMoveSavesExactlyTwoPercent)
{
    ASSERT_EQ(0.98 * 50.0, 49.0); // the bound is met exactly in double precision
    std::vector<float> roots(51, 1.0f);
    roots[0] = 10.0f; // 100 + 50: the first move leaves 50, the next would leave 49
    LabelGraph<1> g = repairablePairs(roots);
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    int calls = 0;
    optimiser.gradientDescent(false, [&]() {
        calls++;
        return true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(repairedPairs(g), 1);
    EXPECT_EQ(g.labels[0], 0);
    EXPECT_EQ(g.labels[2], 51); // pair 1 was not repaired
    EXPECT_EQ(optimiser.bestCost(), 50.0f);
}

TEST(Photomontage, CallbackAnsweringFalseStopsWithItsMoveApplied)
{
    std::vector<float> roots(10, 1.0f);
    LabelGraph<1> g = repairablePairs(roots);
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    int calls = 0;
    optimiser.gradientDescent(false, [&]() { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(repairedPairs(g), 3);
}

TEST(Photomontage, QuietDescentNeverCallsBackAndRunsToTheEnd)
{
    std::vector<float> roots(12, 1.0f);
    roots[3] = 3.0f;
    {
        LabelGraph<1> g = repairablePairs(roots);
        Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
        optimiser.gradientDescent(true, nullptr);
        EXPECT_EQ(repairedPairs(g), 12);
    }
    {
        LabelGraph<1> g = repairablePairs(roots);
        Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
        std::function<bool()> empty;
        optimiser.gradientDescent(true, empty);
        EXPECT_EQ(repairedPairs(g), 12);
    }
    {
        LabelGraph<1> g = repairablePairs(roots);
        Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
        bool called = false;
        optimiser.gradientDescent(true, [&]() { return called = true; });
        EXPECT_FALSE(called);
        EXPECT_EQ(repairedPairs(g), 12);
    }
}

TEST(Photomontage, FirstIterationIsAppliedEvenWhenNothingCanMove)
{
    LabelGraph<1> g = repairablePairs({2.0f, 3.0f});
    for (auto& v : g.validity)
        std::fill(v.begin(), v.end(), 0); // no label usable anywhere
    const std::vector<int> start = g.labels;
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    int calls = 0;
    optimiser.gradientDescent(false, [&]() {
        calls++;
        return true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g.labels, start);
    EXPECT_EQ(optimiser.bestCost(), 13.0f);
}

TEST(Photomontage, NodesWithoutPairsKeepTheirLabel)
{
    // Node 2 lists no neighbour and no node lists it.
    LabelGraph<1> g(3, 2);
    g.colours[0] = {cv::Vec<float, 1>(0.0f), cv::Vec<float, 1>(4.0f)};
    g.links = {{1}, {-1, -1}, {-1, -1}};
    g.labels = {0, 1, 1};
    for (auto& v : g.validity)
        v = {255, 255};
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    optimiser.gradientDescent(true, nullptr);
    EXPECT_EQ(g.labels[0], g.labels[1]);
    EXPECT_EQ(g.labels[2], 1);
}

TEST(Photomontage, WideRangeColoursNeverPullANodeOntoAForbiddenLabel)
{
    // Node 1 sits on label 0 between two nodes on label 1 and may not take
    // label 1; each of its pairs costs 2e10, far above 655360000.
    LabelGraph<1> g(3, 2);
    for (int i = 0; i < 3; i++)
        g.colours[i][1][0] = 1e5f;
    g.links = {{1}, {2}, {-1}};
    g.labels = {1, 0, 1};
    g.validity = {{0, 255}, {255, 0}, {0, 255}};
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    EXPECT_EQ(optimiser.singleExpansion(1), 4e10f);
    EXPECT_EQ(optimiser.expansionLabel(1, 1), 0);
    int calls = 0;
    optimiser.gradientDescent(false, [&]() {
        calls++;
        return true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g.labels, (std::vector<int>{1, 0, 1}));
}

TEST(Photomontage, RefusesAnEmptyNodeListAndAGraphThatChangedShape)
{
    LabelGraph<1> empty(0, 0);
    try {
        Optimiser1 optimiser(empty.colours, empty.validity, empty.links, empty.labels);
        ADD_FAILURE() << "built over no nodes";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
    }

    LabelGraph<1> g = repairablePairs({1.0f, 2.0f});
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    g.labels[0] = 99; // outside 0..L-1
    try {
        optimiser.gradientDescent(true, nullptr);
        ADD_FAILURE() << "label out of range accepted";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
    }
}

namespace {

// Random small graphs in the shape the driver builds: a grid with links to
// the node below and to the right, some nodes missing, colours in 0/1 per
// channel (so the pair cost is a metric and a cut equals the energy).
template <int cn>
LabelGraph<cn> randomGrid(std::mt19937& rng, int rows, int cols, int labelCount, bool duplicateLabels,
                          bool binary)
{
    LabelGraph<cn> g(rows * cols, labelCount);
    std::uniform_int_distribution<int> bit(0, 1);
    std::uniform_int_distribution<int> level(0, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> label(0, labelCount - 1);
    for (int i = 0; i < rows * cols; i++) {
        for (int k = 0; k < labelCount; k++) {
            for (int c = 0; c < cn; c++)
                g.colours[i][k][c] = binary ? static_cast<float>(bit(rng)) : static_cast<float>(level(rng));
            g.validity[i][k] = percent(rng) < 70 ? 255 : 0;
        }
        g.labels[i] = label(rng);
        const int r = i / cols, c = i % cols;
        const int below = r + 1 < rows && percent(rng) < 85 ? i + cols : -1;
        const int right = c + 1 < cols && percent(rng) < 85 ? i + 1 : -1;
        g.links[i] = {below, right};
    }
    if (duplicateLabels) {
        // Copy whole label columns, as the padded (0, 0) offsets do; some
        // copies take the colours only, so the flags still differ.
        const int copies = 1 + labelCount / 2;
        for (int n = 0; n < copies; n++) {
            const int from = label(rng), to = label(rng);
            const bool flagsToo = n % 2 == 0;
            for (int i = 0; i < rows * cols; i++) {
                g.colours[i][to] = g.colours[i][from];
                if (flagsToo)
                    g.validity[i][to] = g.validity[i][from];
            }
        }
    }
    return g;
}

}  // namespace

TEST(Photomontage, EachMoveIsTheBestExpansionAndItsCostIsTheEnergyOfItsLabelling)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> side(1, 3);
    std::uniform_int_distribution<int> labelsDist(1, 4);
    for (int round = 0; round < 400; round++) {
        LabelGraph<2> g = randomGrid<2>(rng, side(rng), side(rng), labelsDist(rng), round % 2 == 1, true);
        const int n = static_cast<int>(g.labels.size());
        const int labelCount = static_cast<int>(g.colours[0].size());
        gcoptimization::Photomontage<cv::Vec<float, 2> > optimiser(g.colours, g.validity, g.links, g.labels);
        for (int alpha = 0; alpha < labelCount; alpha++) {
            // Brute force over every admissible subset of nodes moving to alpha.
            double best = std::numeric_limits<double>::infinity();
            for (int subset = 0; subset < (1 << n); subset++) {
                std::vector<int> l = g.labels;
                bool admissible = true;
                for (int i = 0; i < n; i++) {
                    if (subset & (1 << i)) {
                        if (g.validity[i][alpha] == 0 && l[i] != alpha)
                            admissible = false;
                        l[i] = alpha;
                    }
                }
                if (admissible)
                    best = std::min(best, g.energy(l));
            }
            const float cost = optimiser.singleExpansion(alpha);
            EXPECT_EQ(cost, best) << "round " << round << ", alpha " << alpha;
            std::vector<int> moved(n);
            for (int i = 0; i < n; i++) {
                moved[i] = optimiser.expansionLabel(i, alpha);
                ASSERT_TRUE(moved[i] == g.labels[i] || moved[i] == alpha);
                if (moved[i] != g.labels[i]) {
                    EXPECT_NE(g.validity[i][alpha], 0) << "moved onto a forbidden label";
                }
            }
            EXPECT_EQ(g.energy(moved), cost) << "round " << round << ", alpha " << alpha;
        }
    }
}

TEST(Photomontage, DescentEndsInAnExpansionLocalMinimumWithinTheKnownBound)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> side(1, 3);
    std::uniform_int_distribution<int> labelsDist(2, 3);
    for (int round = 0; round < 200; round++) {
        LabelGraph<2> g = randomGrid<2>(rng, side(rng), side(rng), labelsDist(rng), false, true);
        const int n = static_cast<int>(g.labels.size());
        const int labelCount = static_cast<int>(g.colours[0].size());
        // Start on usable labels, so that the usable labels alone define the
        // admissible labellings (a node that left an unusable start label
        // could not return to it).
        for (int i = 0; i < n; i++)
            g.validity[i][g.labels[i]] = 255;
        gcoptimization::Photomontage<cv::Vec<float, 2> > optimiser(g.colours, g.validity, g.links, g.labels);
        double previous = std::numeric_limits<double>::infinity();
        optimiser.gradientDescent(false, [&]() {
            const double e = g.energy(g.labels);
            EXPECT_EQ(optimiser.bestCost(), e);
            EXPECT_LT(e, 0.98 * previous);
            previous = e;
            return true;
        });
        // Energies are small integers (at most 28), so every improving move
        // saves more than 2 %: the descent stops only at a local minimum.
        for (int alpha = 0; alpha < labelCount; alpha++)
            EXPECT_GE(optimiser.singleExpansion(alpha), g.energy(g.labels));
        for (int i = 0; i < n; i++)
            EXPECT_NE(g.validity[i][g.labels[i]], 0);
        // Brute-force optimum over the same admissible labellings; with pair
        // costs between 1 and 4, expansion is within 2 * 4 of it.
        double optimum = std::numeric_limits<double>::infinity();
        std::vector<int> l(n, 0);
        for (;;) {
            bool admissible = true;
            for (int i = 0; i < n; i++)
                if (g.validity[i][l[i]] == 0)
                    admissible = false;
            if (admissible)
                optimum = std::min(optimum, g.energy(l));
            int i = 0;
            while (i < n && ++l[i] == labelCount)
                l[i++] = 0;
            if (i == n)
                break;
        }
        EXPECT_LE(g.energy(g.labels), 8 * optimum) << "round " << round;
    }
}

TEST(Photomontage, SharedMovesOfIdenticalLabelsAndThreadCountsDoNotChangeTheResult)
{
    std::mt19937 rng(3);
    const int savedThreads = cv::getNumThreads();
    for (int round = 0; round < 30; round++) {
        const LabelGraph<3> g = randomGrid<3>(rng, 12, 15, 9, true, false);
        auto run = [&](bool everyLabel, int threads) {
            cv::setNumThreads(threads);
            LabelGraph<3> h = g;
            std::vector<std::vector<int> > sequence;
            auto record = [&]() {
                sequence.push_back(h.labels);
                return true;
            };
            if (everyLabel) {
                EveryLabelOptimiser<3> optimiser(h.colours, h.validity, h.links, h.labels);
                optimiser.gradientDescent(false, record);
            } else {
                gcoptimization::Photomontage<cv::Vec<float, 3> > optimiser(h.colours, h.validity, h.links,
                                                                            h.labels);
                optimiser.gradientDescent(false, record);
            }
            return sequence;
        };
        const auto reference = run(true, 1);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(run(false, 1), reference) << "round " << round;
        EXPECT_EQ(run(false, savedThreads), reference) << "round " << round;
        EXPECT_EQ(run(true, 4), reference) << "round " << round;
    }
    cv::setNumThreads(savedThreads);
}

// The memory budget decides how many max-flow graphs the expansions hold at
// once and whether the flags and colours are copied, in that order: a graph
// for every thread first, then the flags, then the colours. The labelling
// and every move are the same whatever it allows and whatever the threads.
TEST(Photomontage, MemoryBudgetChoosesGraphsAndCopiesButNeverTheResult)
{
    using Optimiser3 = gcoptimization::Photomontage<cv::Vec<float, 3> >;
    std::mt19937 rng(11);
    const int savedThreads = cv::getNumThreads();
    const int rows = 20, cols = 30, labelCount = 12;
    const LabelGraph<3> g = randomGrid<3>(rng, rows, cols, labelCount, false, false);
    const size_t n = static_cast<size_t>(rows) * cols;
    const size_t graph = n * Optimiser3::graphBytesPerNode;
    const size_t flags = n * labelCount;
    const size_t colours = flags * sizeof(cv::Vec3f);

    struct BudgetCase {
        const char* name;
        int threads;
        size_t graphs; // of the budget, in graphs beside the copies
        size_t extra;  // bytes beside them
        bool flagCopy, colourCopy;
        int plannedGraphs;
    };
    const BudgetCase cases[] = {
        {"room for everything", 4, 4, flags + colours, true, true, 4},
        {"one byte short of the colours", 4, 4, flags + colours - 1, true, false, 4},
        {"the flags exactly", 4, 4, flags, true, false, 4},
        {"one byte short of the flags", 4, 4, flags - 1, false, false, 4},
        {"three graphs for four threads", 4, 3, graph - 1, false, false, 3},
        {"less than one graph", 4, 0, graph - 1, false, false, 1},
        {"one thread, room for everything", 1, 1, flags + colours, true, true, 1},
        {"more threads than labels", 16, labelCount, 0, false, false, labelCount},
    };
    std::vector<std::vector<int> > reference;
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        cv::setNumThreads(c.threads);
        if (cv::getNumThreads() != c.threads)
            continue; // a library built without threads
        LabelGraph<3> h = g;
        Optimiser3 optimiser(h.colours, h.validity, h.links, h.labels);
        optimiser.limitMemory(c.graphs * graph + c.extra);
        const Optimiser3::MemoryPlan before = optimiser.memoryPlan();
        EXPECT_EQ(before.graphs, c.plannedGraphs);
        EXPECT_EQ(before.validityCopy, c.flagCopy);
        EXPECT_EQ(before.colourCopy, c.colourCopy);
        std::vector<std::vector<int> > sequence;
        optimiser.gradientDescent(false, [&]() {
            sequence.push_back(h.labels);
            return true;
        });
        const Optimiser3::MemoryPlan after = optimiser.memoryPlan();
        EXPECT_EQ(after.graphs, before.graphs);
        EXPECT_EQ(after.validityCopy, before.validityCopy);
        EXPECT_EQ(after.colourCopy, before.colourCopy);
        EXPECT_GE(optimiser.graphsMade(), 1u);
        EXPECT_LE(optimiser.graphsMade(), static_cast<size_t>(c.plannedGraphs));
        ASSERT_GE(sequence.size(), 2u);
        if (reference.empty())
            reference = sequence;
        EXPECT_EQ(sequence, reference);
    }
    cv::setNumThreads(savedThreads);

    // A caller's flat graph is never copied; its graphs follow the budget.
    LabelGraph<3> h = g;
    std::vector<cv::Vec3f> flatColours(n * labelCount);
    std::vector<unsigned char> flatFlags(n * labelCount);
    std::vector<int> linkStart(n + 1, 0), links;
    for (size_t i = 0; i < n; i++) {
        for (int k = 0; k < labelCount; k++) {
            flatColours[k * n + i] = h.colours[i][k];
            flatFlags[k * n + i] = h.validity[i][k];
        }
        for (const int j : h.links[i])
            if (j != -1)
                links.push_back(j);
        linkStart[i + 1] = static_cast<int>(links.size());
    }
    Optimiser3::FlatGraph flat;
    flat.colours = flatColours.data();
    flat.validity = flatFlags.data();
    flat.linkStart = linkStart.data();
    flat.links = links.data();
    flat.nodeCount = static_cast<int>(n);
    flat.labelCount = labelCount;
    cv::setNumThreads(4);
    if (cv::getNumThreads() == 4) {
        Optimiser3 optimiser(flat, h.labels);
        optimiser.limitMemory(3 * graph - 1);
        const Optimiser3::MemoryPlan plan = optimiser.memoryPlan();
        EXPECT_EQ(plan.graphs, 2);
        EXPECT_FALSE(plan.validityCopy);
        EXPECT_FALSE(plan.colourCopy);
        std::vector<std::vector<int> > sequence;
        optimiser.gradientDescent(false, [&]() {
            sequence.push_back(h.labels);
            return true;
        });
        EXPECT_LE(optimiser.graphsMade(), 2u);
        EXPECT_EQ(sequence, reference);
    }
    cv::setNumThreads(savedThreads);
}

TEST(Photomontage, ContainersMayHoldAnotherGraphWhileTheCallbackRuns)
{
    // The callback runs a quiet optimiser over a different graph laid out in
    // the same containers, then puts the first graph back.
    LabelGraph<1> g = repairablePairs({3.0f, 2.0f, 1.0f});
    const LabelGraph<1> original = g;
    Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
    int calls = 0;
    optimiser.gradientDescent(false, [&]() {
        calls++;
        const std::vector<int> accepted = g.labels;
        g.colours = {{cv::Vec<float, 1>(0.0f), cv::Vec<float, 1>(5.0f)},
                     {cv::Vec<float, 1>(0.0f), cv::Vec<float, 1>(0.0f)}};
        g.validity = {{255, 255}, {255, 255}};
        g.links = {{1}, {-1}};
        g.labels = {0, 1};
        Optimiser1 inner(g.colours, g.validity, g.links, g.labels);
        inner.gradientDescent(true, nullptr);
        EXPECT_EQ(g.labels[0], g.labels[1]);
        g.colours = original.colours;
        g.validity = original.validity;
        g.links = original.links;
        g.labels = accepted;
        return true;
    });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(repairedPairs(g), 3);
}

TEST(Photomontage, ErrorsOfAnExpansionOrOfTheCallbackPassThrough)
{
    LabelGraph<1> g = repairablePairs({1.0f, 2.0f, 3.0f, 4.0f});
    {
        // A NaN colour under label 2 makes the pair costs of its move NaN,
        // which the max-flow graph refuses inside a parallel expansion.
        LabelGraph<1> poisoned = g;
        poisoned.colours[4][2][0] = std::numeric_limits<float>::quiet_NaN();
        Optimiser1 optimiser(poisoned.colours, poisoned.validity, poisoned.links, poisoned.labels);
        try {
            optimiser.gradientDescent(true, nullptr);
            ADD_FAILURE() << "a NaN capacity was accepted";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
        }
    }
    {
        const std::vector<int> start = g.labels;
        Optimiser1 optimiser(g.colours, g.validity, g.links, g.labels);
        struct Stop {};
        int calls = 0;
        EXPECT_THROW(optimiser.gradientDescent(false,
                                               [&]() -> bool {
                                                   calls++;
                                                   throw Stop();
                                               }),
                     Stop);
        EXPECT_EQ(calls, 1);
        EXPECT_NE(g.labels, start); // the move it was told about stays applied
    }
}
