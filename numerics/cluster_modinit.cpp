/*
 * Registers the clustering features with a shell in one pass. The module is announced first, then
 * the makers of empty values are tied to the type letters U and V, and the class is created and
 * put in the root list. Its methods follow, each pairing a handler with a text template of its
 * arguments; a method with several argument forms is added bare and then given one template per
 * form. Last, an existing `Split` function is extended in place, so it has to be in the root list
 * before this runs.
 */
#include "numerics/cluster_modinit.h"

#include "numerics/kivcluster.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"

namespace {

// Packets of the class make their value without a tree first.
Value* emptyCluster(Interpreter*) { return new ClusterValue(nullptr); }
Value* emptyKCluster(Interpreter*) { return new KClusterValue(nullptr); }

// A method without handler; its templates follow.
BuildFunctionValue* bareMethod(ClassValue* cls, char const* name) {
  // The function is returned so that the caller can attach templates after it has joined the
  // class.
  auto* f = new BuildFunctionValue(KivString(""), nullptr, VF_DEFAULT);
  cls->addMethod(name, f);
  return f;
}

// A method with its one template.
void method(KIVShell* shell, ClassValue* cls, char const* name, NamedHandler handler, char const* text) {
  cls->addMethod(name, new BuildFunctionValue(KivString(""), handler, text, shell->classes, nullptr, VF_DEFAULT));
}

void templ(KIVShell* shell, BuildFunctionValue* f, NamedHandler handler, char const* text) {
  f->addTemplate(handler, text, shell->classes, nullptr, false, true);
}

}  // namespace

bool InitClusterModule(KIVShell* shell) {
  shell->rootList->add_define(KivString("_CLUSTER_"), KivString("1"));
  // The list is comma-separated, with no comma before the first name.
  if (shell->moduleNames.length()) shell->moduleNames += ",";
  shell->moduleNames += "_CLUSTER_";
  RegisterDefaultConstructor('U', emptyCluster);
  RegisterDefaultConstructor('V', emptyKCluster);

  auto* cls = new ClassValue(KivString("cluster"), "clu", 'U', shell->classes, shell->insertMark, nullptr);
  shell->rootList->Insert(cls);

  // Square brackets mark an optional argument together with its default.
  templ(shell, bareMethod(cls, "cluster"), NAMED_HANDLER(fCluster_Ms), "M_distanceMatrix [s_linkage='upgma']");
  method(shell, cls, "Min", NAMED_HANDLER(fClusterMin), "");
  method(shell, cls, "Max", NAMED_HANDLER(fClusterMax), "");
  method(shell, cls, "Levels", NAMED_HANDLER(fClusterLevels), "");
  method(shell, cls, "Depths", NAMED_HANDLER(fClusterDepths), "");
  method(shell, cls, "TLevels", NAMED_HANDLER(fClusterTLevels), "");
  method(shell, cls, "AutoCut", NAMED_HANDLER(fClusterAutoCut), "[s_type='']");
  for (auto m : {std::make_pair("Split", NAMED_HANDLER(fClusterSplit)),
                 std::make_pair("Centers", NAMED_HANDLER(fClusterCenters))}) {
    BuildFunctionValue* f = bareMethod(cls, m.first);
    templ(shell, f, m.second, "r_threshold");
    // Both forms share one handler, which therefore has to tell a threshold from a cluster count
    // itself.
    templ(shell, f, m.second, "i_nClusters");
  }
  method(shell, cls, "CopheneticMatrix", NAMED_HANDLER(fClusterCopheneticMatrix), "");
  method(shell, cls, "CopheneticVector", NAMED_HANDLER(fClusterCopheneticVector), "");
  for (auto m : {std::make_pair("DistanceTo", NAMED_HANDLER(fClusterDistanceTo)),
                 std::make_pair("Corr", NAMED_HANDLER(fClusterCorr))}) {
    BuildFunctionValue* f = bareMethod(cls, m.first);
    templ(shell, f, m.second, "U_");
    templ(shell, f, m.second, "M_distanceMatrix");
  }
  templ(shell, bareMethod(cls, "GKGamma"), NAMED_HANDLER(fClusterGKGamma), "M_distanceMatrix");
  method(shell, cls, "ExportNewick", NAMED_HANDLER(fClusterExportNewick), "");

  auto* split = dynamic_cast<BuildFunctionValue*>(shell->rootList->atObj("Split", false));
  // When there is no such function, or it is of another kind, these forms are left out and the
  // start still succeeds.
  if (split) {
    templ(shell, split, NAMED_HANDLER(fSplit_U), "U_cluster i_nClusters");
    templ(shell, split, NAMED_HANDLER(fSplit_U), "U_cluster r_threshold");
  }
  return true;
}
