// The count of error messages kiv_wrer has written, caught or not: an
// operation that wrote one has failed and is not tried another way.
#ifndef KIV_FOUNDATION_ERRORCOUNT_H
#define KIV_FOUNDATION_ERRORCOUNT_H

int errorMessagesWritten();

#endif
