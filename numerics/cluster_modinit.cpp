#include "numerics/cluster_modinit.h"

#include "numerics/kivcluster.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"

namespace {

// Packets of the class make their value without a tree first.
Value* emptyCluster(Interpreter*) { return new ClusterValue(nullptr); }
Value* emptyKCluster(Interpreter*) { return new ClusterValue(nullptr, VF_DEFAULT, 'V'); }

// A method without handler; its templates follow.
BuildFunctionValue* bareMethod(ClassValue* cls, char const* name) {
  auto* f = new BuildFunctionValue(KivString(""), nullptr, VF_DEFAULT);
  cls->addMethod(name, f);
  return f;
}

// A method with its one template.
void method(KIVShell* shell, ClassValue* cls, char const* name, BuildFunction handler, char const* text) {
  cls->addMethod(name, new BuildFunctionValue(KivString(""), handler, text, shell->classes, nullptr, VF_DEFAULT));
}

void templ(KIVShell* shell, BuildFunctionValue* f, NamedHandler handler, char const* text) {
  f->addTemplate(handler, text, shell->classes, nullptr, false, true);
}

}  // namespace

bool InitClusterModule(KIVShell* shell) {
  shell->rootList->add_define(KivString("_CLUSTER_"), KivString("1"));
  if (shell->moduleNames.length()) shell->moduleNames += ",";
  shell->moduleNames += "_CLUSTER_";
  RegisterDefaultConstructor('U', emptyCluster);
  RegisterDefaultConstructor('V', emptyKCluster);

  auto* cls = new ClassValue(KivString("cluster"), "clu", 'U', shell->classes, shell->insertMark, nullptr);
  shell->rootList->Insert(cls);

  templ(shell, bareMethod(cls, "cluster"), fCluster_Ms, "M_distanceMatrix [s_linkage='upgma']");
  method(shell, cls, "Min", fClusterMin, "");
  method(shell, cls, "Max", fClusterMax, "");
  method(shell, cls, "Levels", fClusterLevels, "");
  method(shell, cls, "Depths", fClusterDepths, "");
  method(shell, cls, "TLevels", fClusterTLevels, "");
  method(shell, cls, "AutoCut", fClusterAutoCut, "[s_type='']");
  for (auto m : {std::make_pair("Split", fClusterSplit), std::make_pair("Centers", fClusterCenters)}) {
    BuildFunctionValue* f = bareMethod(cls, m.first);
    templ(shell, f, m.second, "r_threshold");
    templ(shell, f, m.second, "i_nClusters");
  }
  method(shell, cls, "CopheneticMatrix", fClusterCopheneticMatrix, "");
  method(shell, cls, "CopheneticVector", fClusterCopheneticVector, "");
  for (auto m : {std::make_pair("DistanceTo", fClusterDistanceTo), std::make_pair("Corr", fClusterCorr)}) {
    BuildFunctionValue* f = bareMethod(cls, m.first);
    templ(shell, f, m.second, "U_");
    templ(shell, f, m.second, "M_distanceMatrix");
  }
  templ(shell, bareMethod(cls, "GKGamma"), fClusterGKGamma, "M_distanceMatrix");
  method(shell, cls, "ExportNewick", fClusterExportNewick, "");

  auto* split = dynamic_cast<BuildFunctionValue*>(shell->rootList->atObj("Split", false));
  if (split) {
    templ(shell, split, NAMED_HANDLER(fSplit_U), "U_cluster i_nClusters");
    templ(shell, split, NAMED_HANDLER(fSplit_U), "U_cluster r_threshold");
  }
  return true;
}
