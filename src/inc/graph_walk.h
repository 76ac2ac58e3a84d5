// The one walk of the build graph that the event and part layers share: depth first from a
// start, each node followed once per set of seen nodes, on an explicit stack. A diamond costs
// its edges once, a cycle ends where it meets a node already seen, and a deep graph cannot
// run the process out of stack.
#ifndef KY_GRAPH_WALK_H_
#define KY_GRAPH_WALK_H_

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace ky_graph {

using Seen = std::unordered_set<const void*>;

// Walks the nodes reachable from start over next(node), which gives a node's neighbours in
// their order. Each node not yet in seen goes into it and is handed to enter before its
// neighbours are walked and to leave after them. The start joins seen first and is handed to
// leave last, never to enter; a start already in seen is not walked at all.
template <class Node, class Next, class Enter, class Leave>
void walkDepthFirst(Node* start, Seen* seen, Next next, Enter enter, Leave leave) {
  if (!seen->insert(start).second) return;
  struct Frame {
    Node* node;
    std::vector<Node*> neighbours;
    size_t at;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{start, next(start), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.at == top.neighbours.size()) {
      Node* done = top.node;
      stack.pop_back();
      leave(done);
      continue;
    }
    Node* node = top.neighbours[top.at++];
    if (node == nullptr || !seen->insert(node).second) continue;
    enter(node);
    stack.push_back(Frame{node, next(node), 0});
  }
}

}  // namespace ky_graph

#endif  // KY_GRAPH_WALK_H_
