// The operator of a builder's good-return-code test: how a build's return code is compared
// with the builder's good return code. The values are those the build requests carry.
#ifndef KY_COMPARISON_OPERATOR_H_
#define KY_COMPARISON_OPERATOR_H_

enum ComparisonOperator {
  kEqual = 0,           // "=="
  kGreater = 1,         // ">"
  kGreaterOrEqual = 2,  // ">="
  kLess = 3,            // "<"
  kLessOrEqual = 4,     // "<="
  kNotEqual = 5,        // "!="
};

#endif  // KY_COMPARISON_OPERATOR_H_
