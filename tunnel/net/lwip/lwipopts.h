/* Options of the lwIP stack that we compile from Debian's sources on every
 * platform. They follow the options of Debian's own liblwip build wherever
 * they shape the IP behaviour or the structures our stack glue reads, except
 * for the TCP windows; the socket and netconn layers are left out, since the
 * tunnel drives the raw API under the core lock. */
#ifndef PELLIX_LWIPOPTS_H
#define PELLIX_LWIPOPTS_H

#define NO_SYS 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0

#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_USE_POOLS 0
#if defined(__LP64__) || defined(_WIN64)
#define MEM_ALIGNMENT 8
/* 64-bit pointers do not fit in the IPv6 fragment header. */
#define IPV6_FRAG_COPYHEADER 1
#else
#define MEM_ALIGNMENT 4
#endif

#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1
#define LWIP_NETIF_LOOPBACK 1
#define LWIP_HAVE_LOOPIF 0
#define IP_FORWARD 1

#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define ARP_QUEUEING 1
#define ARP_QUEUE_LEN 10
#define LWIP_IPV4 1
#define LWIP_ICMP 1
#define LWIP_IGMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_UDPLITE 1
#define LWIP_TCP 1
#define LWIP_IPV6 1
#define LWIP_ICMP6 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_FORWARD 1
#define MEMP_NUM_MLD6_GROUP 16
#define LWIP_IPV6_NUM_ADDRESSES 6

#define TCP_MSS 1460
/* Windows of a few MiB: a 64 KiB window caps a transfer at 64 KiB per round
 * trip, about 26 Mbit/s through a gateway 20 ms away. */
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 7
#define TCP_WND (4 * 1024 * 1024)
#define TCP_SND_BUF (1024 * 1024)
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF + TCP_MSS - 1) / TCP_MSS)
/* Writable again once this much is free; the stack keeps it in 16 bits. */
#define TCP_SNDLOWAT 32768
#define LWIP_TCP_KEEPALIVE 1
#define SO_REUSE 1
#define LWIP_CHECKSUM_ON_COPY 1

#define LWIP_STATS 0
#define LWIP_STATS_DISPLAY 0
#define LWIP_NOASSERT_ON_ERROR 1

/* One tcpip thread; callers take the core lock around raw API calls. */
#define LWIP_TCPIP_CORE_LOCKING 1
void sys_check_core_locking(void);
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
void sys_mark_tcpip_thread(void);
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()
void sys_lock_tcpip_core(void);
#define LOCK_TCPIP_CORE() sys_lock_tcpip_core()
void sys_unlock_tcpip_core(void);
#define UNLOCK_TCPIP_CORE() sys_unlock_tcpip_core()

#endif
