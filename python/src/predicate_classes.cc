// Column, Predicate and col(): building the block filter from Python.
//
// col("x") < 5 builds LessThan; <=, >= shift the bound by one so that only
// the strict comparisons reach the core; != builds nothing and answers with
// the opposite of ==. An operand that is no integer in the signed 128-bit
// range gives NotImplemented, so the interpreter's own fallbacks apply.
//
// A Predicate has no truth value: `and`, `or`, `not` and chained
// comparisons ask for one and would keep one side only, so asking raises
// TypeError, and so does col("x") != 5, whose answer would be the negated
// truth of a Predicate.
#include <algorithm>
#include <array>
#include <string>

#include "python/src/args.h"
#include "python/src/errors.h"
#include "python/src/functions.h"
#include "python/src/registry.h"
#include "zeth/reader/predicate_text.h"

namespace daderuvevedu {

namespace {

using zeth::i128;
using zeth::Predicate;

constexpr i128 kI128Min = static_cast<i128>(zeth::u128{1} << 127);
constexpr i128 kI128Max = static_cast<i128>((zeth::u128{1} << 127) - 1);

// Predicates nest through & and |; the core walks them recursively (the
// block test, the debug text, the destructor), so the nesting is bounded
// here, where the trees are built, far below what a thread's stack holds.
constexpr uint32_t kMaxNesting = 10000;

struct PredicateValue {
  Predicate value;
  uint32_t depth = 1;  // levels of And/Or above the deepest leaf, plus one
};

PyObject* new_predicate(Predicate p, uint32_t depth = 1) {
  return new_instance<PredicateValue>(ClassId::Predicate, PredicateValue{std::move(p), depth});
}

// ---- Predicate ----

PyObject* predicate_repr(PyObject* self) {
  const PredicateValue* p = self_value<PredicateValue>(self, ClassId::Predicate);
  if (p == nullptr) return nullptr;
  return py_str("Predicate(" + zeth::predicate_debug(p->value) + ")").release();
}

template <bool IsAnd>
PyObject* predicate_combine(PyObject* a, PyObject* b) {
  if (!is_instance(a, ClassId::Predicate) || !is_instance(b, ClassId::Predicate)) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NOTIMPLEMENTED;
  }
  const PredicateValue& left = native<PredicateValue>(a);
  const PredicateValue& right = native<PredicateValue>(b);
  const uint32_t depth = std::max(left.depth, right.depth) + 1;
  if (depth > kMaxNesting) {
    return raise(PyExc_RecursionError,
                 "predicate nested deeper than " + std::to_string(kMaxNesting) + " levels of & and |");
  }
  return new_predicate(IsAnd ? Predicate::and_(left.value, right.value) : Predicate::or_(left.value, right.value),
                       depth);
}

constexpr const char* kNoTruthValue =
    "a Predicate has no truth value: combine predicates with & instead of 'and' and | instead of 'or', and write "
    "col(name).between(lo, hi) for lo <= col(name) <= hi; there is no 'not' and no '!='";

int predicate_bool(PyObject*) noexcept {
  raise(PyExc_TypeError, kNoTruthValue);
  return -1;
}

const char kPredicateDoc[] =
    "A filter predicate used for predicate pushdown during decompression.\n"
    "\n"
    "Built by comparing a column from ``vc.col(name)`` with an integer, or\n"
    "with ``Column.between``; combine predicates with ``&`` and ``|``. A\n"
    "predicate is tested against the value range of every block of every\n"
    "numeric column, whatever column it names: when no block can match, the\n"
    "read returns an empty result without decoding. Text (string and binary\n"
    "values at any depth) has no range and is never ruled out: a comparison\n"
    "on a column that holds text, or a predicate on a buffer without numeric\n"
    "values, reads the whole buffer.\n"
    "\n"
    "A predicate has no truth value: ``bool(p)``, ``and``, ``or``, ``not``\n"
    "and chained comparisons such as ``0 < vc.col(\"id\") < 9`` raise\n"
    "``TypeError`` instead of silently keeping one side.\n"
    "\n"
    "Example::\n"
    "\n"
    "    p = (vc.col(\"id\") > 100) & (vc.col(\"id\") < 200)\n"
    "    table = vc.decompress(buf, predicate=p)\n";

PyType_Slot predicate_slots[] = {
    {Py_tp_doc, const_cast<char*>(kPredicateDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<PredicateValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<predicate_repr>)},
    {Py_nb_and, reinterpret_cast<void*>(&binary_entry<predicate_combine<true>>)},
    {Py_nb_or, reinterpret_cast<void*>(&binary_entry<predicate_combine<false>>)},
    {Py_nb_bool, reinterpret_cast<void*>(&predicate_bool)},
    {0, nullptr},
};

// ---- Column ----

PyObject* column_repr(PyObject* self) {
  const std::string* name = self_value<std::string>(self, ClassId::Column);
  if (name == nullptr) return nullptr;
  return py_str("col(\"" + *name + "\")").release();
}

PyObject* column_richcompare(PyObject* self, PyObject* other, int op) {
  const std::string* name = self_value<std::string>(self, ClassId::Column);
  if (name == nullptr) return nullptr;
  if (op == Py_NE) {
    // No predicate: the opposite of `self == other` under the full protocol.
    // For an integer that is a Predicate, whose truth value raises.
    Ref eq = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
    if (!eq) return nullptr;
    int truth = PyObject_IsTrue(eq.get());
    if (truth < 0) return nullptr;
    return PyBool_FromLong(!truth);
  }
  auto v = to_i128(other);
  if (!v) {
    // Not an integer, or outside the 128-bit range: let the interpreter try
    // the other operand. Anything else (KeyboardInterrupt, MemoryError, an
    // error inside __index__) is the caller's to see.
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    return nullptr;
  }
  switch (op) {
    case Py_LT: return new_predicate(Predicate::less_than(*name, *v));
    case Py_LE: return new_predicate(*v == kI128Max ? Predicate::none() : Predicate::less_than(*name, *v + 1));
    case Py_EQ: return new_predicate(Predicate::equal(*name, *v));
    case Py_GT: return new_predicate(Predicate::greater_than(*name, *v));
    case Py_GE:
      return new_predicate(*v == kI128Min ? Predicate::none() : Predicate::greater_than(*name, *v - 1));
    default: Py_RETURN_NOTIMPLEMENTED;
  }
}

PyObject* column_between(PyObject* self, PyObject* args, PyObject* kwargs) {
  const std::string* name = self_value<std::string>(self, ClassId::Column);
  if (name == nullptr) return nullptr;
  static constexpr std::array<Param, 2> kParams = {{{"lo", true}, {"hi", true}}};
  auto b = bind("Column.between()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto lo = to_i128((*b)[0]);
  if (!lo) return rename_argument_error("lo");
  auto hi = to_i128((*b)[1]);
  if (!hi) return rename_argument_error("hi");
  return new_predicate(Predicate::between(*name, *lo, *hi));
}

PyMethodDef column_methods[] = {
    {"between", as_pycfunction(&kw_entry<column_between>), METH_VARARGS | METH_KEYWORDS,
     "between($self, lo, hi)\n--\n\n"
     "Predicate that keeps blocks whose range meets ``lo <= value <= hi``\n"
     "(both bounds inclusive; they are stored as given, unchecked).\n"},
    {nullptr, nullptr, 0, nullptr},
};

const char kColumnDoc[] =
    "Intermediate object returned by ``vc.col(name)``.\n"
    "\n"
    "Comparing it with an integer (``<``, ``<=``, ``==``, ``>``, ``>=``) or\n"
    "calling ``between(lo, hi)`` builds a :class:`Predicate`. Integers must\n"
    "fit in a signed 128-bit value. ``!=`` builds no predicate: with an\n"
    "integer it raises ``TypeError``, as do ``and``, ``or``, ``not`` and\n"
    "chained comparisons; use ``&``, ``|`` and ``between``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    vc.col(\"age\") >= 18\n"
    "    vc.col(\"age\").between(18, 65)\n";

PyType_Slot column_slots[] = {
    {Py_tp_doc, const_cast<char*>(kColumnDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<std::string>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<column_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_entry<column_richcompare>)},
    {Py_tp_methods, column_methods},
    {0, nullptr},
};

// ---- col() ----

PyObject* col(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 1> kParams = {{{"name", true}}};
  auto b = bind("col()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto name = text_arg((*b)[0], "name");
  if (!name) return nullptr;
  return new_instance<std::string>(ClassId::Column, std::move(*name));
}

}  // namespace

PyType_Spec predicate_spec = {"daderuvevedu.Predicate", static_cast<int>(sizeof(Native<PredicateValue>)), 0,
                              Py_TPFLAGS_DEFAULT, predicate_slots};

PyType_Spec column_spec = {"daderuvevedu.Column", static_cast<int>(sizeof(Native<std::string>)), 0,
                           Py_TPFLAGS_DEFAULT, column_slots};

PyMethodDef col_def = {
    "col", as_pycfunction(&kw_entry<col>), METH_VARARGS | METH_KEYWORDS,
    "col(name)\n--\n\n"
    "Return a column reference for building a predicate.\n"
    "\n"
    "Args:\n"
    "    name: The column name (any text; a name no column has is no error).\n"
    "\n"
    "Returns:\n"
    "    A :class:`Column`; compare it with an integer to get a :class:`Predicate`.\n"
    "\n"
    "Combine predicates with ``&`` and ``|``, and write ``lo <= col(name) <= hi``\n"
    "as ``col(name).between(lo, hi)``: a predicate has no truth value, so\n"
    "``and``, ``or``, ``not`` and chained comparisons raise ``TypeError``.\n"
    "``col(name) != v`` builds no predicate (there is none for \"not equal\"):\n"
    "for an integer ``v`` it raises the same ``TypeError``.\n"
    "\n"
    "A comparison is tested against the block ranges of every numeric column,\n"
    "whichever column it names. Text (string and binary values at any depth:\n"
    "in lists, structs, maps and grouped columns) has no range and is never\n"
    "ruled out: a comparison on a column that holds text, or any predicate on\n"
    "a buffer without numeric values, reads the whole buffer. A table with a\n"
    "numeric column is still skipped when its ranges show that no value can\n"
    "match.\n"
    "\n"
    "Example::\n"
    "\n"
    "    table = vc.decompress(buf, predicate=vc.col(\"id\") > 500_000)\n"};

std::optional<zeth::Predicate> predicate_arg(PyObject* obj, const char* param) {
  if (obj == nullptr || obj == Py_None) return Predicate::none();
  if (instance_arg(obj, ClassId::Predicate, param) == nullptr) return std::nullopt;
  return native<PredicateValue>(obj).value;
}

}  // namespace daderuvevedu
