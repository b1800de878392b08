#pragma once
// The tables the online module offers, one per layer that uses it.
struct HttpTransport;
struct UdisksConnector;
struct LogindLock;

extern const HttpTransport kHttpTransport;
extern const UdisksConnector kUdisksConnector;
extern const LogindLock kLogindLock;
