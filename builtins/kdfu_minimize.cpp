// The global function Minimize: arguments, start point and method.
#include <cstdio>

#include "arrays/rarrayvalues.h"
#include "builtins/kdfu.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "numerics/minimize.h"
#include "objects/preferences.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

// The option "method" supplies its defaultIndex as one of these numbers, so the order here must
// match the order of its choices.
enum Method { AUTO, GRADIENT, NEWTON, SIMPLEX };

bool isFunction(Value* v) { return v && v->type == 'f'; }

// The start point's result: a number, or the message and false.
bool numberResult(Value* function, RarrayValue* x, Interpreter* in, bool silent) {
  try {
    // The value itself is dropped: the call is a trial whose only outcome is whether it throws.
    KivMinimize::run_f(function, x, in, silent);
    return true;
  } catch (EBadMinimizeFuncResult const&) {
    return false;
  }
}

Value* dimensionError(char const* format, int a, int b) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  return wrarer(text);
}

// An integer option, or the fallback when it is not given; false after
// "integer overflow" when it does not fit 32 bits.
bool optionInt(char const* name, int fallback, Interpreter* in, int& out) {
  Value* v = geoptar(name, in);
  out = fallback;
  // A value that is not an integer counts as not given: the result is true and out keeps the
  // fallback.
  return !isIntType(v) || int32Checked(v, out);
}

}  // namespace

Value* fMinimize(int argc, Value** argv, Interpreter* in) {
  if (argc != 3 && argc != 4) return wrarer("");
  Value* function = argValue(argv[0], in);
  Value* gradient = argc == 4 ? argValue(argv[1], in) : nullptr;
  // Counted from the end, because the optional gradient shifts both: with three arguments these
  // are argv[1] and argv[2], with four argv[2] and argv[3].
  Value* nArg = argValue(argv[argc - 2], in);
  Value* start = argValue(argv[argc - 1], in);
  if (!isFunction(function) || (argc == 4 && !isFunction(gradient))) return wrarer("");
  bool hasStart = start && start->type == 'R';
  // A void start point (type 0) counts as omitted; other non-arrays are refused.
  if (start && !hasStart && start->type != 0) return wrarer("");
  bool intN = isIntType(nArg);
  int32_t dim = 0;
  if (intN && !int32Checked(nArg, dim)) return nullptr;
  int n = 0;
  if (hasStart) {
    // The array's length sets the dimension, so the integer may be left out; when given, it must
    // agree.
    n = static_cast<RarrayValue*>(start)->count();
    if (intN && dim != n)
      return dimensionError("Minimize: different dimensions in dim (%d) and start point (%d)\n", dim, n);
  } else {
    if (!intN) return wrarer("Minimize: undefined dimentions\n");
    n = dim;
  }
  double tolgrad = 1e-10;
  realOperand(geoptar("tolgrad", in), tolgrad);
  int mncalls = 0;
  if (!optionInt("mncalls", 100, in, mncalls)) return nullptr;
  // A negative cap would never stop the simplex.
  if (n < 1 || mncalls < 0) return wrarer("");

  KivMinimize engine(n, function, gradient ? gradient : in->voidValue, in, mncalls, tolgrad);
  engine.printFlag = geoptlar("printIterations", in);
  RarrayValue* x = nullptr;
  if (hasStart) {
    // The function may reassign or empty the script's variable: the array
    // is held until its items are copied.
    ValueHold held(start);
    if (!numberResult(function, static_cast<RarrayValue*>(start), in, false))
      return kiv_wrer("bad minimized function result\n");
    auto* s = static_cast<RarrayValue*>(start);
    x = new RarrayValue(s->items->items, n);
  } else {
    x = new RarrayValue(n, 0.0);
    // Held while the script's function runs on x, so that a reference it takes and drops can't
    // free the array.
    x->incRef();
    if (!numberResult(function, x, in, true)) {
      // When the function gives no number at the origin, a second trial moves every coordinate to
      // tolgrad: with n = 2 and the default, (1e-10, 1e-10). Only this trial reports errors, and x
      // stays there if it succeeds.
      for (int k = 0; k < n; ++k) x->items->items[k] = tolgrad;
      if (!numberResult(function, x, in, false)) {
        x->release();
        return kiv_wrer("bad minimized function result\n");
      }
    }
    // Lowers the count without freeing, so both branches reach the incRef below with x in the same
    // state.
    --x->refcount;
  }
  x->incRef();

  Value* methodOption = geoptar("method", in);
  auto* pref = dynamic_cast<PreferenceValue*>(methodOption);
  int method = pref ? pref->defaultIndex : AUTO;
  // AUTO is resolved here and never reaches the switch.
  if (method == AUTO) method = gradient ? GRADIENT : SIMPLEX;
  try {
    if (gradient) {
      std::vector<double> d(static_cast<size_t>(n));
      double f = 0;
      switch (method) {
        case GRADIENT: engine.GetGradientMin(nullptr, nullptr, x, f, d.data()); break;
        case NEWTON: engine.GetNewtonMin(x); break;
        case SIMPLEX:
          warn("This method doesn't need gradient of function\n");
          engine.SimplexMin(x);
          break;
        default:
          // These early returns pass no catch block, so each must release x itself.
          x->release();
          return kiv_wrer("strange method of minimization\n");
      }
    } else if (method == SIMPLEX) {
      engine.SimplexMin(x);
    } else {
      x->release();
      return kiv_wrer("This method needs gradient of the function\n");
    }
  } catch (EBadMinimizeFuncResult const&) {
    x->release();
    return kiv_wrer("bad minimize function result type\n");
  } catch (EBadMinimizeGradientFuncResult const&) {
    x->release();
    return kiv_wrer("bad gradient function result type\n");
  }
  // Gives up this function's reference without destroying x, which release() could do; the result
  // goes back unowned.
  --x->refcount;
  return x;
}
