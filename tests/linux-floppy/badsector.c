// SPDX-License-Identifier: MIT
/*
 * Bad sectors for the kernel's floppy driver, made inside a test guest.
 *
 * QEMU's floppy controller never fails a read of the disk image, so the
 * failure is made where the driver takes in the controller's answer: a
 * kprobe on main_command_interrupt(), which runs when a command has ended
 * and the result bytes are in the driver's reply buffer. For a READ DATA
 * whose sectors cover one of the chosen ones, the result is rewritten into
 * what a real controller answers for a data CRC error at that sector:
 * ST0 "abnormal termination", ST1 and ST2 "CRC error", and the address of
 * the failing sector in C, H, R. The driver then keeps the sectors before it,
 * retries, logs "data CRC error" and gives up with EIO, as on a real disk.
 *
 * Parameters: lba=N,N,... the chosen sectors, counted from 0 in image order
 * (two heads, `sectors` per track side, 18 unless given); hits counts the
 * answers rewritten. Unloading the module lifts the fault.
 */
#include <linux/fd.h>
#include <linux/kprobes.h>
#include <linux/module.h>

#define READ_DATA 0x06 /* low five bits of the command byte */
#define MULTI_TRACK 0x80 /* the read goes on onto head 1 */
#define ST0_ABNORMAL 0x40
#define ST1_CRC 0x20 /* CRC error, in the ID field or, with ST2's bit, in the data */
#define ST2_DATA_CRC 0x20

static int lba[64];
static int lba_count;
module_param_array_named(lba, lba, int, &lba_count, 0444);
static int sectors = 18;
module_param(sectors, int, 0444);
static unsigned long hits;
module_param(hits, ulong, 0444);

static unsigned char *reply; /* the driver's reply_buffer[] */
static struct floppy_raw_cmd **raw_cmd; /* the driver's raw_cmd, the command under way */

/*
 * The driver's command bytes of a read: 0 command, 2 cylinder, 3 head,
 * 4 first sector, 5 size code, 6 last sector of the track (EOT); its reply
 * bytes: 0-2 ST0-ST2, 3-5 cylinder, head and sector where it ended.
 */
static int before_result(struct kprobe *probe, struct pt_regs *regs)
{
	struct floppy_raw_cmd *raw = *raw_cmd;
	const unsigned char *cmd;
	int heads, first, count, i, hit = -1;

	if (!raw)
		return 0;
	cmd = raw->cmd;
	if ((cmd[0] & 0x1f) != READ_DATA || cmd[6] != sectors)
		return 0;
	heads = (cmd[0] & MULTI_TRACK) ? 2 : 1;
	first = cmd[3] * sectors + cmd[4] - 1; /* within the cylinder */
	count = raw->length >> (7 + cmd[5]);
	if (count <= 0 || first + count > heads * sectors)
		count = heads * sectors - first;
	for (i = 0; i < lba_count; i++) {
		int cylinder = lba[i] / (2 * sectors), at = lba[i] % (2 * sectors);

		if (cylinder == cmd[2] && at >= first && at < first + count && (hit < 0 || at < hit))
			hit = at;
	}
	if (hit < 0)
		return 0;
	hits++;
	reply[0] = (reply[0] & 0x03) | ((hit / sectors) << 2) | ST0_ABNORMAL;
	reply[1] = ST1_CRC;
	reply[2] = ST2_DATA_CRC;
	reply[3] = cmd[2];
	reply[4] = hit / sectors;
	reply[5] = hit % sectors + 1;
	return 0;
}

static struct kprobe probe = {
	.symbol_name = "main_command_interrupt",
	.pre_handler = before_result,
};

typedef unsigned long (*lookup_t)(const char *name);

static int __init badsector_init(void)
{
	/* kallsyms_lookup_name is not exported; a kprobe on it tells where it is. */
	struct kprobe finder = { .symbol_name = "kallsyms_lookup_name" };
	lookup_t lookup;
	int error = register_kprobe(&finder);

	if (error)
		return error;
	lookup = (lookup_t)finder.addr;
	unregister_kprobe(&finder);
	reply = (unsigned char *)lookup("floppy:reply_buffer");
	raw_cmd = (struct floppy_raw_cmd **)lookup("floppy:raw_cmd");
	if (!reply || !raw_cmd) {
		pr_err("badsector: the floppy driver's reply buffer was not found\n");
		return -ENOENT;
	}
	if (sectors < 1 || sectors > 36)
		return -EINVAL;
	return register_kprobe(&probe);
}

static void __exit badsector_exit(void)
{
	unregister_kprobe(&probe);
}

module_init(badsector_init);
module_exit(badsector_exit);
MODULE_DESCRIPTION("Data CRC errors at chosen sectors of the floppy driver's reads");
MODULE_LICENSE("Dual MIT/GPL");
