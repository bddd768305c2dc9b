// Start of the clustering module: its macro, its entry in the module list,
// the class `cluster` with its methods and the cluster forms of `Split`.
#ifndef KIV_NUMERICS_CLUSTER_MODINIT_H
#define KIV_NUMERICS_CLUSTER_MODINIT_H

class KIVShell;

bool InitClusterModule(KIVShell* shell);

#endif
